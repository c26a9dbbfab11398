// The service's pipeline: the seam of the meeting service implemented with this library's parts.
// Without a configured provider, live transcripts and imports answer "not_configured", while
// answers, ask and analysis work offline from the memories and transcripts the service hands in.

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <ctime>

#include "pipeline/analysis.h"
#include "pipeline/answer.h"
#include "pipeline/decoder.h"
#include "pipeline/live_session.h"
#include "pipeline/memory_index.h"
#include "pipeline/provider.h"
#include "pipeline/text.h"
#include "pipeline_port.h"

namespace mirevo::pipeline {
namespace {

using json = nlohmann::json;
namespace svc = mirevo::service;

// Copies the library's failure code and message unchanged into the service's failure type.
svc::PipelineFailure to_port(const Failure& f) {
  return {f.code, f.message};
}

// The one failure given when no provider is configured: live start, upload check and file
// transcription all return it. The message repeats the machine code at its front.
svc::PipelineFailure not_configured() {
  return {codes::kNotConfigured,
          "not_configured: el proveedor de IA no está configurado en el servicio local."};
}

// Any missing key, mistyped value or non-object yields "" instead of throwing. For example
// {"title": 5} reads as an empty title.
std::string str(const json& o, const char* key) {
  if (!o.is_object() || !o.contains(key) || !o[key].is_string()) return "";
  return o[key].get<std::string>();
}

// A memory counts as current unless it carries a boolean is_current that is false. A missing field
// or a non-boolean value such as the string "no" both count as current.
bool current(const json& m) {
  return !m.contains("is_current") || !m["is_current"].is_boolean() || m["is_current"].get<bool>();
}

// Gives the local date as YYYY-MM-DD. Ten characters plus the terminator fit the 16-byte buffer,
// and localtime_r fills a local tm rather than a shared static one.
std::string today_iso() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// An in-memory full-text index over the memories handed in with a request. The service keeps
// the records; ranking them for one question is this index's job.
class RequestIndex {
 public:
  // Builds a fresh in-memory SQLite database for one request, and aborts the process if it cannot
  // open or create the schema. Each memory is indexed under its position in the vector, not its
  // own id, so hits map straight back into that same vector. A record whose put fails is simply
  // never found.
  explicit RequestIndex(const std::vector<svc::MemoryRecord>& memories, const std::string& user) {
    if (sqlite3_open(":memory:", &db_) != SQLITE_OK) std::abort();
    index_ = std::make_unique<MemoryIndex>(db_);
    if (!index_->ensure_schema().ok()) std::abort();  // FTS5 is part of the system SQLite
    // One transaction around all inserts, so SQLite does not commit once per record.
    sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
    for (size_t i = 0; i < memories.size(); ++i) {
      const auto& m = memories[i];
      MemoryDoc d{
          std::to_string(i), user,      str(m, "space_id"), str(m, "project_id"), str(m, "title"),
          str(m, "content"), current(m)};
      (void)index_->put(d);
    }
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  }
  // The index is built over db_, so it is destroyed before the connection is closed.
  ~RequestIndex() {
    index_.reset();
    sqlite3_close(db_);
  }
  // A failed search gives an empty list rather than a failure. Ids are turned back into positions;
  // a hit with id "2" means memories[2].
  std::vector<size_t> search(std::string_view q, const MemoryScope& scope, int limit,
                             bool space_only, bool current_only) {
    std::vector<size_t> out;
    auto r = index_->search(q, scope, limit, space_only, current_only);
    if (!r.ok()) return out;
    for (const auto& h : r.value()) out.push_back(std::stoul(h.id));
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
  std::unique_ptr<MemoryIndex> index_;
};

// number is the 1-based citation number shown with the source. The meeting title comes only from
// the first entry of a non-empty "meetings" array.
SourceMemory source_of(const json& m, int number) {
  SourceMemory s;
  s.number = number;
  s.memory_type = str(m, "memory_type");
  s.title = str(m, "title");
  s.content = str(m, "content");
  if (m.contains("meetings") && m["meetings"].is_array() && !m["meetings"].empty())
    s.meeting_title = str(m["meetings"][0], "title");
  s.valid_from = str(m, "valid_from");
  return s;
}

// Sources go to the app as the memory records it knows; the scope fields are the service's.
json public_record(json m) {
  if (m.is_object()) {
    m.erase("space_id");
    m.erase("project_id");
  }
  return m;
}

// Forwards audio, pauses and finish to a LiveTranscriber whose messages go to the sink. The lambda
// holds its own shared_ptr, so the sink lives as long as the transcriber.
class LiveAdapter final : public svc::LiveSession {
 public:
  LiveAdapter(std::shared_ptr<Provider> provider, std::shared_ptr<svc::LiveSink> sink)
      : transcriber_(std::move(provider), [sink](json m) { sink->send(std::move(m)); }) {}
  void on_audio(svc::AudioSource source, std::uint32_t at_ms,
                std::span<const std::int16_t> samples) override {
    transcriber_.on_audio(static_cast<int>(source), at_ms, samples);
  }
  void on_pause() override { transcriber_.on_pause(); }
  void finish() override { transcriber_.finish(15000); }

 private:
  LiveTranscriber transcriber_;
};

// Reports the missing provider once, as a non-fatal error, as soon as it is built. After that it
// ignores all audio, pauses and finish calls.
class NotConfiguredLive final : public svc::LiveSession {
 public:
  explicit NotConfiguredLive(const std::shared_ptr<svc::LiveSink>& sink) {
    const auto f = not_configured();
    sink->send({{"type", "error"}, {"code", f.code}, {"message", f.message}, {"fatal", false}});
  }
  void on_audio(svc::AudioSource, std::uint32_t, std::span<const std::int16_t>) override {}
  void on_pause() override {}
  void finish() override {}
};

class ServicePipeline final : public svc::Pipeline {
 public:
  explicit ServicePipeline(std::shared_ptr<Provider> provider) : provider_(std::move(provider)) {}

  std::unique_ptr<svc::LiveSession> start_live(svc::LiveStart,
                                               std::shared_ptr<svc::LiveSink> sink) override {
    // The choice is made at start, so a session begun without a provider stays a no-op even if the
    // provider is configured later.
    if (!provider_->configured()) return std::make_unique<NotConfiguredLive>(sink);
    return std::make_unique<LiveAdapter>(provider_, std::move(sink));
  }

  // Ranks at most 3 current memories within the user, space and project scope. The sources are
  // sent as context before any answer text. Without a provider, an extractive answer is streamed
  // piece by piece; with one, the provider's answer is streamed.
  void answer(const svc::AnswerRequest& req, svc::AnswerSink& sink) override {
    RequestIndex index(req.memories, req.user_id);
    const auto found = index.search(
        req.question, {req.user_id, req.meeting.space_id, req.meeting.project_id}, 3, false, true);
    json sources = json::array();
    std::vector<SourceMemory> numbered;
    for (size_t i = 0; i < found.size(); ++i) {
      sources.push_back(public_record(req.memories[found[i]]));
      numbered.push_back(source_of(req.memories[found[i]], static_cast<int>(i) + 1));
    }
    // Checked before context is sent, so a cancelled request sends nothing at all.
    if (sink.cancelled()) return;
    sink.context(sources);
    if (!provider_->configured()) {
      for (const auto& piece : stream_pieces(extractive_copilot_answer(numbered))) {
        if (sink.cancelled()) return;
        sink.delta(piece);
      }
      return;
    }
    // Keeps transcript lines that start up to one second after detection. With detected_at_ms
    // 60000, a line starting at 61000 is kept and one at 61001 is not.
    std::string recent;
    for (const auto& l : req.transcript)
      if (l.start_ms <= req.detected_at_ms + 1000)
        recent += (l.speaker.empty() ? "Participante" : l.speaker) + ": " + l.text + "\n";
    // Keeps the last 2000 bytes, so the newest lines survive.
    if (recent.size() > 2000) recent = recent.substr(recent.size() - 2000);
    auto r = provider_->chat_stream(copilot_prompt(req.question, numbered, recent), {},
                                    [&](std::string_view d) {
                                      // Returning false asks the provider to stop streaming once
                                      // the listener has gone.
                                      if (sink.cancelled()) return false;
                                      sink.delta(std::string(d));
                                      return true;
                                    });
    // A cancellation ends quietly; only other failures reach the sink, and only while it still
    // listens.
    if (!r.ok() && r.error().code != codes::kCancelled && !sink.cancelled())
      sink.error(to_port(r.error()));
  }

  // Searches only the asker's space, ignoring projects. Up to 5 current memories come first, then
  // former values from a wider search of 7 fill the list to at most 6. With 5 current hits, at
  // most one former value is added; with 2, up to four.
  svc::PipelineResult<svc::AskAnswer> ask(const svc::AskRequest& req) override {
    RequestIndex index(req.memories, req.user_id);
    const MemoryScope scope{req.user_id, req.space_id, ""};
    auto found = index.search(req.question, scope, 5, true, true);
    // Former values come after the current ones, for questions about how something changed.
    for (size_t i : index.search(req.question, scope, 7, true, false)) {
      if (found.size() >= 6) break;
      if (std::find(found.begin(), found.end(), i) == found.end() && !current(req.memories[i]))
        found.push_back(i);
    }
    svc::AskAnswer out;
    std::vector<SourceMemory> numbered;
    for (size_t i = 0; i < found.size(); ++i) {
      const int n = static_cast<int>(i) + 1;
      out.sources.push_back({n, str(req.memories[found[i]], "id")});
      numbered.push_back(source_of(req.memories[found[i]], n));
    }
    // With no sources there is nothing to cite, so the extractive answer is used even when a
    // provider exists, and no request is sent.
    if (!provider_->configured() || numbered.empty()) {
      out.answer = extractive_ask_answer(numbered);
      return out;
    }
    auto r = provider_->chat(ask_prompt(req.question, numbered), {});
    if (!r.ok()) return to_port(r.error());
    // Given the number of sources so citations can be checked against the 1-based numbers handed
    // out above.
    out.answer = keep_valid_citations(trim(r.value()), static_cast<int>(numbered.size()));
    return out;
  }

  // Only current memories are offered as known facts. The provider is used only when it is
  // configured and the transcript has lines; otherwise the extractive analysis runs offline.
  svc::PipelineResult<svc::AnalysisResult> analyze(const svc::AnalysisRequest& req) override {
    std::vector<Line> lines;
    for (const auto& t : req.transcript) lines.push_back({t.start_ms, t.speaker, t.text});
    std::vector<KnownMemory> known;
    for (const auto& m : req.memories)
      if (current(m))
        known.push_back({str(m, "id"), str(m, "memory_type"), str(m, "title"), str(m, "content"),
                         str(m, "valid_from")});
    // Uses the first ten characters of started_at when parse_iso_date accepts it, and today's
    // local date otherwise.
    const std::string day =
        parse_iso_date(req.meeting.started_at) ? req.meeting.started_at.substr(0, 10) : today_iso();
    Analysis a;
    if (provider_->configured() && !lines.empty()) {
      auto r = provider_analysis(*provider_, lines, req.meeting.title, day, known);
      if (!r.ok()) return to_port(r.error());
      a = std::move(r.value());
    } else {
      a = extractive_analysis(lines, req.meeting.title, day, known);
    }
    return convert(a, lines);
  }

  // The file is probed first, so an unreadable upload reports its own code even when no provider
  // is configured.
  std::optional<svc::PipelineFailure> check_upload(const std::string& path) override {
    auto probed = probe_audio(path);
    if (!probed.ok()) return to_port(probed.error());
    // Without a recogniser the upload could only fail later; say so while the user waits.
    if (!provider_->configured()) return not_configured();
    return std::nullopt;
  }

  svc::PipelineResult<svc::FileTranscript> transcribe_file(const std::string& path,
                                                           const std::string& language) override {
    (void)language;  // the provider is set up for the service's language
    // Decoding comes before the provider check, so bad audio is reported as such rather than as
    // not_configured.
    auto pcm = decode_to_16k_mono(path);
    if (!pcm.ok()) return to_port(pcm.error());
    if (!provider_->configured()) return not_configured();
    svc::FileTranscript out;
    // At 16 kHz there are 16 samples per millisecond; 48000 samples give 3000 ms.
    out.duration_ms = static_cast<int64_t>(pcm.value().size() / 16);
    // Cut at natural pauses so that segments carry their own timestamps and no request is huge.
    VadConfig cfg;
    cfg.max_utterance_ms = 25000;
    UtteranceCutter cutter(cfg);
    std::vector<Utterance> chunks;
    const auto& all = pcm.value();
    // Feeds 100 ms frames of 1600 samples, the last one shorter. Each frame is timestamped at its
    // offset divided by 16.
    for (size_t at = 0; at < all.size(); at += 1600) {
      const size_t n = std::min<size_t>(1600, all.size() - at);
      for (auto& ev :
           cutter.push(static_cast<int64_t>(at / 16), std::span<const int16_t>(all).subspan(at, n)))
        if (ev.kind == CutKind::kClosed) chunks.push_back(std::move(ev.utterance));
    }
    // Closes the utterance still open at the end of the file, so it is not lost.
    for (auto& ev : cutter.flush())
      if (ev.kind == CutKind::kClosed) chunks.push_back(std::move(ev.utterance));
    // Chunks are transcribed in order. Any failure abandons the whole transcript, empty texts are
    // skipped, and the speaker is left blank.
    for (const auto& c : chunks) {
      auto r = provider_->transcribe(c.samples, TranscriptKind::kFinal);
      if (!r.ok()) return to_port(r.error());
      const std::string text = trim(r.value());
      if (!text.empty()) out.segments.push_back({c.start_ms, "", text});
    }
    return out;
  }

 private:
  // The summary stays unset when every summary part is empty. If only the executive summary is
  // empty, it becomes null next to the other parts. A memory gets evidence only when its line
  // index falls inside lines.
  static svc::AnalysisResult convert(const Analysis& a, const std::vector<Line>& lines) {
    svc::AnalysisResult r;
    r.title = a.title;
    const bool empty = a.executive_summary.empty() && a.key_points.empty() &&
                       a.important_facts.empty() && a.open_questions.empty() && a.risks.empty() &&
                       a.follow_ups.empty();
    if (!empty)
      r.summary = {{"executive_summary",
                    a.executive_summary.empty() ? json(nullptr) : json(a.executive_summary)},
                   {"structured_summary",
                    {{"key_points", a.key_points},
                     {"important_facts", a.important_facts},
                     {"open_questions", a.open_questions},
                     {"risks", a.risks},
                     {"follow_ups", a.follow_ups}}}};
    for (const auto& d : a.decisions) r.decisions.push_back({d.content, d.at_ms});
    for (const auto& act : a.actions)
      r.action_items.push_back({act.title, act.owner, act.due_date});
    r.topics = a.topics;
    for (const auto& m : a.memories) {
      svc::NewMemory nm;
      nm.memory_type = m.memory_type;
      nm.title = m.title;
      nm.content = m.content;
      nm.valid_from = m.valid_from;
      nm.replaces_memory_id = m.replaces_id;
      if (m.line < lines.size())
        nm.evidence.push_back({lines[m.line].start_ms, lines[m.line].speaker, lines[m.line].text});
      r.memories.push_back(std::move(nm));
    }
    return r;
  }

  std::shared_ptr<Provider> provider_;
};

}  // namespace

std::unique_ptr<svc::Pipeline> make_service_pipeline(std::shared_ptr<Provider> provider) {
  return std::make_unique<ServicePipeline>(std::move(provider));
}

}  // namespace mirevo::pipeline

namespace mirevo::service {

std::unique_ptr<Pipeline> make_pipeline(const std::string& data_dir) {
  (void)data_dir;  // retrieval indexes are built per request from the service's records
  return mirevo::pipeline::make_service_pipeline(std::make_shared<mirevo::pipeline::HttpProvider>(
      mirevo::pipeline::ProviderSettings::from_env()));
}

}  // namespace mirevo::service
