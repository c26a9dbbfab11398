/*
 * Transcribes two live sources, microphone (0) and system (1), and reports segments as JSON
 * messages as they open, grow, finish or are dropped. on_audio runs under one mutex: it updates
 * each source's level track and utterance cutter, creates utterance records and queues
 * transcription jobs. A single detached worker takes jobs, calls the provider with the lock
 * released, and turns the results into partial and final messages. Microphone utterances that may
 * be loudspeaker sound stay silent until their envelope rules that out, and their finals wait
 * until overlapping system finals can be compared word by word. finish flushes both cutters, waits
 * for the queue, then releases every held final.
 */
#include "pipeline/live_session.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "pipeline/questions.h"
#include "pipeline/text.h"

namespace mirevo::pipeline {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {
constexpr int kMic = 0;
constexpr int kSystem = 1;

// Combines wall-clock milliseconds with a process-wide counter, so two sessions started in the
// same millisecond still get different prefixes.
std::string session_nonce() {
  static std::atomic<uint64_t> counter{0};
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  return std::to_string(ms) + "-" + std::to_string(++counter);
}
}  // namespace

struct LiveTranscriber::Core {
  // One utterance of one source, stored in utts under key_of and erased once it is finalised or
  // discarded.
  struct Utt {
    int source = 0;
    std::string segment_id;
    int64_t start_ms = 0;
    int64_t end_ms = -1;  // -1 while open
    bool partial_sent = false;
    bool suspect = false;  // microphone audio that may be the loudspeakers
    bool done = false;     // finalised or discarded: nothing more is sent for it
    // Length of the open audio, in samples, when the last running job was queued; it paces running
    // transcripts.
    size_t partial_at_samples = 0;
    // Text of the last partial sent, so an identical running result is not sent again.
    std::string last_text;
  };
  struct Job {
    bool final = false;
    uint64_t key = 0;
    std::vector<int16_t> audio;
  };
  // A microphone final waiting in release_held, with the time it was produced, for the
  // echo_hold_ms timeout.
  struct Held {
    uint64_t key;
    std::string text;
    Clock::time_point since;
  };
  // Recent system finals, kept for the word comparison with held microphone finals.
  struct SystemFinal {
    int64_t start_ms, end_ms;
    std::string text;
  };

  std::shared_ptr<Provider> provider;
  LiveSend send;
  LiveOptions opt;

  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;
  // True while the worker has a provider request out with the lock released; finish waits for this
  // to clear and for the queue to empty.
  bool busy = false;
  UtteranceCutter cutter[2];
  LevelTrack levels[2];
  std::map<uint64_t, Utt> utts;
  std::deque<Job> jobs;
  std::vector<Held> held;
  std::deque<SystemFinal> system_finals;
  // Key of each source's open utterance, or 0 when none is open.
  uint64_t open_key[2] = {0, 0};
  uint64_t counter = 0;
  // Time of the last error message for each failure code, used by the 30 s throttle in report.
  std::map<std::string, Clock::time_point> last_error;

  Core(std::shared_ptr<Provider> p, LiveSend s, LiveOptions o)
      : provider(std::move(p)),
        send(std::move(s)),
        opt(std::move(o)),
        cutter{UtteranceCutter(opt.vad), UtteranceCutter(opt.vad)} {
    // Without a given prefix, a nonce keeps segment ids different between sessions.
    if (opt.id_prefix.empty()) opt.id_prefix = session_nonce();
  }

  // Puts the source in the top 8 bits and the cutter id in the low 56, so one map holds both
  // sources and run_job recovers the source with >> 56. For example, source 1 with id 5 gives
  // 0x0100000000000005.
  static uint64_t key_of(int source, uint64_t id) {
    return (static_cast<uint64_t>(source) << 56) | id;
  }

  // Every message leaves under `mu`, so a worker result can never overtake what the network
  // thread decided about the same utterance (a drop, say).
  void emit(json m) {
    // Once stop is set nothing more is sent, including the result of a request that was in flight
    // at destruction.
    if (!stop) send(std::move(m));
  }

  void send_partial(Utt& u, const std::string& text) {
    u.partial_sent = true;
    u.last_text = text;
    const std::string& speaker = u.source == kMic ? opt.mic_speaker : opt.system_speaker;
    emit({{"type", "transcript.partial"},
          {"segment_id", u.segment_id},
          {"speaker", speaker},
          {"text", text}});
  }

  void discard(uint64_t key) {
    auto it = utts.find(key);
    if (it == utts.end()) return;
    // A drop notice is needed only when the client already saw the segment through a partial.
    if (it->second.partial_sent && !it->second.done)
      emit({{"type", "transcript.dropped"}, {"segment_id", it->second.segment_id}});
    it->second.done = true;
    // Queued jobs go too; a job already in flight finds the utterance gone in run_job and sends
    // nothing.
    std::erase_if(jobs, [&](const Job& j) { return j.key == key; });
    utts.erase(it);
  }

  bool system_recently_active(int64_t at_ms) const {
    // Checks the second of system levels ending at at_ms, one level window at a time.
    for (int64_t t = at_ms - 1000; t <= at_ms; t += levels[kSystem].window_ms())
      if (levels[kSystem].at(t) > opt.echo.active_dbfs) return true;
    return false;
  }

  void queue_running(uint64_t key, std::span<const int16_t> audio) {
    // Only the newest running job per utterance stays queued, because each one carries the whole
    // open audio and so supersedes the older one.
    std::erase_if(jobs, [&](const Job& j) { return j.key == key && !j.final; });
    jobs.push_back({false, key, std::vector<int16_t>(audio.begin(), audio.end())});
    cv.notify_all();
  }

  void handle(int source, std::vector<CutEvent> events) {
    for (auto& ev : events) {
      const uint64_t key = key_of(source, ev.utterance.id);
      if (ev.kind == CutKind::kOpened) {
        Utt u;
        u.source = source;
        // An id is the prefix, '-m' or '-s', and a counter shared by both sources, giving for
        // example P-m1 and then P-s2.
        u.segment_id = opt.id_prefix + (source == kMic ? "-m" : "-s") + std::to_string(++counter);
        u.start_ms = ev.utterance.start_ms;
        // A microphone utterance is suspect when the system was sounding during the second before
        // it; no empty partial is sent until on_audio clears it.
        u.suspect =
            source == kMic && system_recently_active(ev.utterance.start_ms + opt.vad.preroll_ms);
        auto& stored = utts[key] = std::move(u);
        open_key[source] = key;
        if (!stored.suspect) send_partial(stored, "");
        continue;
      }
      open_key[source] = 0;
      auto it = utts.find(key);
      if (it == utts.end()) continue;
      Utt& u = it->second;
      u.end_ms = ev.utterance.end_ms;
      // A closed microphone utterance whose whole envelope follows the system audio is discarded.
      // Otherwise its final job replaces every queued job for it.
      if (ev.kind == CutKind::kDropped ||
          (source == kMic &&
           sounds_like_echo(levels[kMic], levels[kSystem], u.start_ms, u.end_ms, opt.echo))) {
        discard(key);
        continue;
      }
      std::erase_if(jobs, [&](const Job& j) { return j.key == key; });
      jobs.push_back({true, key, std::move(ev.utterance.samples)});
      cv.notify_all();
    }
  }

  void on_audio(int source, int64_t at_ms, std::span<const int16_t> samples) {
    std::lock_guard lock(mu);
    if (stop) return;
    levels[source].push(at_ms, samples);
    handle(source, cutter[source].push(at_ms, samples));
    const uint64_t key = open_key[source];
    if (key == 0) return;
    auto it = utts.find(key);
    if (it == utts.end()) return;
    Utt& u = it->second;
    const auto audio = cutter[source].open_audio();
    // A suspect utterance is re-judged on each frame once 600 ms (9600 samples) are open, and it
    // gets no running jobs meanwhile. The first frame whose envelope no longer matches sends the
    // delayed empty partial.
    if (u.suspect) {
      // Decide once enough has been heard whether the microphone only hears the loudspeakers.
      if (audio.size() < 600 * 16) return;
      const int64_t now_ms = u.start_ms + static_cast<int64_t>(audio.size() / 16);
      if (sounds_like_echo(levels[kMic], levels[kSystem], u.start_ms, now_ms, opt.echo)) return;
      u.suspect = false;
      send_partial(u, "");
    }
    // Queues a running job each time partial_interval_ms of new audio has built up. With 1000 ms,
    // this happens at 16 000, 32 000, … samples.
    if (audio.size() - u.partial_at_samples >= static_cast<size_t>(opt.partial_interval_ms) * 16) {
      u.partial_at_samples = audio.size();
      queue_running(key, audio);
    }
  }

  void on_pause() {
    std::lock_guard lock(mu);
    // Whatever events the cutters give on flush go through handle like any others.
    for (int s : {kMic, kSystem}) handle(s, cutter[s].flush());
  }

  bool overlaps_pending_system(const Utt& mic) const {
    // A system utterance overlaps when it lies within 500 ms of the microphone utterance; an open
    // one (end -1) counts as never ending.
    const int64_t margin = 500;
    for (const auto& [k, u] : utts) {
      if (u.source != kSystem || u.done) continue;
      const int64_t end = u.end_ms < 0 ? INT64_MAX : u.end_ms;
      if (u.start_ms < mic.end_ms + margin && end > mic.start_ms - margin) return true;
    }
    return false;
  }

  void send_final(Utt& u, const std::string& text) {
    u.done = true;
    const std::string& speaker = u.source == kMic ? opt.mic_speaker : opt.system_speaker;
    emit({{"type", "transcript.final"},
          {"segment_id", u.segment_id},
          {"speaker", speaker},
          {"text", text},
          {"start_ms", u.start_ms}});
  }

  // Microphone finals wait for overlapping system segments, so the same words are not shown
  // twice when the echo was not clear from the audio alone.
  void release_held(bool force) {
    const auto now = Clock::now();
    for (auto it = held.begin(); it != held.end();) {
      auto u = utts.find(it->key);
      if (u == utts.end()) {
        it = held.erase(it);
        continue;
      }
      bool duplicate = false;
      // A held final is a duplicate when a system final within 1 s of it repeats its words. It is
      // then discarded, which sends a drop notice if a partial was shown.
      for (const auto& sf : system_finals)
        if (sf.start_ms < u->second.end_ms + 1000 && sf.end_ms > u->second.start_ms - 1000 &&
            repeats_words(it->text, sf.text, opt.echo))
          duplicate = true;
      if (duplicate) {
        discard(it->key);
        it = held.erase(it);
        continue;
      }
      // Otherwise the final is sent once it has waited echo_hold_ms, once no unfinished system
      // utterance overlaps it, or when finish forces it.
      const bool waited = now - it->since > std::chrono::milliseconds(opt.echo_hold_ms);
      if (force || waited || !overlaps_pending_system(u->second)) {
        send_final(u->second, it->text);
        utts.erase(u);
        it = held.erase(it);
        continue;
      }
      ++it;
    }
  }

  void report(const Failure& f) {
    // One notice per kind of failure and half minute is enough for the user to know.
    const auto now = Clock::now();
    auto it = last_error.find(f.code);
    if (it != last_error.end() && now - it->second < std::chrono::seconds(30)) return;
    last_error[f.code] = now;
    emit({{"type", "error"}, {"code", f.code}, {"message", f.message}, {"fatal", false}});
  }

  bool judged_question(const std::string& text) {
    // Clear questions skip the model, so only ambiguous ones cost a chat request. That request
    // counts as a yes when the folded, trimmed reply begins with "si".
    if (looks_like_question(text)) return true;
    if (!question_is_ambiguous(text)) return false;
    auto r = provider->chat({{"system",
                              "Indica si la frase, dicha en una reunión, es una pregunta que "
                              "espera respuesta. Contesta solo «sí» o «no»."},
                             {"user", text}},
                            ChatOptions{false, 0.0, 3});
    return r.ok() && fold(trim(r.value())).starts_with("si");
  }

  void run_job(std::unique_lock<std::mutex>& lock, Job job) {
    busy = true;
    // Unlocking here lets audio keep arriving during the provider call; busy tells finish that a
    // result is still coming.
    lock.unlock();
    auto result = provider->transcribe(
        job.audio, job.final ? TranscriptKind::kFinal : TranscriptKind::kRunning);
    // A failed final is retried once, except when no provider is configured, since retrying cannot
    // help there.
    if (!result.ok() && job.final && result.error().code != codes::kNotConfigured)
      result = provider->transcribe(job.audio, TranscriptKind::kFinal);  // one retry: finals matter
    std::string text = result.ok() ? trim(result.value()) : "";
    bool question = false;
    bool is_system = (job.key >> 56) == kSystem;
    // Only non-empty system finals are judged, and this happens before relocking because judging
    // may call the provider.
    if (job.final && result.ok() && is_system && !text.empty()) question = judged_question(text);
    lock.lock();
    busy = false;
    auto it = utts.find(job.key);
    // The utterance may have been discarded or finalised while unlocked; in that case its result
    // is dropped.
    if (it == utts.end() || it->second.done) return;
    Utt& u = it->second;
    if (!job.final) {
      // Running results send only new, non-empty text, and never for an utterance that is still
      // suspect.
      if (result.ok() && !text.empty() && text != u.last_text && !u.suspect) send_partial(u, text);
      return;
    }
    if (!result.ok()) {
      report(result.error());
      discard(job.key);
      return;
    }
    if (text.empty()) {
      discard(job.key);
      return;
    }
    if (u.source == kMic) {
      // Microphone finals are not sent here; release_held decides their fate.
      held.push_back({job.key, text, Clock::now()});
      return;
    }
    system_finals.push_back({u.start_ms, u.end_ms, text});
    while (system_finals.size() > 32) system_finals.pop_front();
    // These are copied first because erasing the entry invalidates u.
    const std::string segment_id = u.segment_id;
    const int64_t start_ms = u.start_ms;
    send_final(u, text);
    utts.erase(it);
    if (question) {
      emit({{"type", "question.detected"},
            {"question_id", "q-" + segment_id},
            {"speaker", opt.system_speaker},
            {"speaker_id", "system"},
            {"text", question_text(text)},
            {"at_ms", start_ms}});
    }
  }

  void worker() {
    std::unique_lock lock(mu);
    while (!stop) {
      // Wakes at least every 100 ms, so held finals are released on time even when no new jobs
      // arrive.
      cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return stop || !jobs.empty(); });
      if (stop) break;
      release_held(false);
      if (!jobs.empty()) {
        Job job = std::move(jobs.front());
        jobs.pop_front();
        run_job(lock, std::move(job));
        release_held(false);
      }
      // Wakes finish, which waits on the same variable for an empty queue and an idle worker.
      cv.notify_all();
    }
  }

  void finish(int timeout_ms) {
    std::unique_lock lock(mu);
    for (int s : {kMic, kSystem}) handle(s, cutter[s].flush());
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    // Waits at most timeout_ms for the queue to empty and the worker to go idle, then forces out
    // every held final.
    cv.wait_until(lock, deadline, [&] { return stop || (jobs.empty() && !busy); });
    release_held(true);
  }
};

LiveTranscriber::LiveTranscriber(std::shared_ptr<Provider> provider, LiveSend send,
                                 LiveOptions options)
    : core_(std::make_shared<Core>(std::move(provider), std::move(send), std::move(options))) {
  // The worker owns a reference: a request in flight at destruction finishes against live state.
  std::thread([core = core_] { core->worker(); }).detach();
}

// Only sets stop. The detached worker sees it on its next wake and exits, and emit sends nothing
// more.
LiveTranscriber::~LiveTranscriber() {
  std::lock_guard lock(core_->mu);
  core_->stop = true;
  core_->cv.notify_all();
}

void LiveTranscriber::on_audio(int source, int64_t at_ms, std::span<const int16_t> samples) {
  // Sources other than 0 and 1 are ignored.
  if (source != kMic && source != kSystem) return;
  core_->on_audio(source, at_ms, samples);
}

void LiveTranscriber::on_pause() {
  core_->on_pause();
}

void LiveTranscriber::finish(int timeout_ms) {
  core_->finish(timeout_ms);
}

}  // namespace mirevo::pipeline
