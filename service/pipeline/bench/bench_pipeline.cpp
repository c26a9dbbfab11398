// Live pipeline figures: the latency the service adds between a frame's arrival and the
// `transcript.partial` it causes, against a provider that always takes the same time, and the
// CPU one live stream costs. The provider's own time is measured in the same run (direct
// requests) and subtracted, so the figure is the service's own.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "../tests/audio_fixture.h"
#include "../tests/fake_provider_process.h"
#include "pipeline/live_session.h"
#include "pipeline/provider.h"
#include "pipeline/vad.h"

using namespace mirevo::pipeline;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

namespace {

double ms_since(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

double cpu_seconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

struct Timed {
  std::mutex mu;
  std::vector<std::pair<Clock::time_point, json>> messages;
};

}  // namespace

int main() {
  constexpr int kDelayMs = 150;
  testing::FakeProviderProcess fake(
      json{{"delay_ms", kDelayMs},
           {"words_per_second", 3},
           {"transcripts", {"Esta frase la dice alguien en la reunión."}}});
  ProviderSettings settings;
  settings.base_url = fake.base_url();
  auto provider = std::make_shared<HttpProvider>(settings);

  std::vector<int16_t> utterance =
      testing::speech("Esta frase la dice alguien en la reunión, más o menos larga.");
  std::vector<int16_t> one_s(utterance.begin(), utterance.begin() + 16000);

  // Baseline: the provider's own time for a running transcript of one second of audio.
  std::vector<double> direct;
  for (int i = 0; i < 10; ++i) {
    const auto t0 = Clock::now();
    auto r = provider->transcribe(one_s, TranscriptKind::kRunning);
    if (!r.ok()) {
      std::fprintf(stderr, "bench_pipeline: %s\n", r.error().message.c_str());
      return 1;
    }
    direct.push_back(ms_since(t0, Clock::now()));
  }

  // A stream of utterances fed in real time; a twin cutter tells which frame queued each
  // running transcript (the frame that made the open utterance one second long).
  std::vector<int16_t> pcm = testing::silence_ms(500);
  constexpr int kUtterances = 8;
  for (int i = 0; i < kUtterances; ++i) {
    testing::append(pcm, utterance);
    testing::append(pcm, testing::silence_ms(1200));
  }
  Timed timed;
  LiveOptions options;
  std::vector<double> open_latency, raw_latency;
  {
    LiveTranscriber live(
        provider,
        [&](json m) {
          std::lock_guard lock(timed.mu);
          timed.messages.emplace_back(Clock::now(), std::move(m));
        },
        options);
    UtteranceCutter twin(options.vad);
    std::vector<Clock::time_point> opened_at, first_running_at;
    size_t seen = 0;
    const double cpu0 = cpu_seconds();
    const auto wall0 = Clock::now();
    auto next = Clock::now();
    for (size_t at = 0; at < pcm.size(); at += 1600) {
      std::this_thread::sleep_until(next);
      next += std::chrono::milliseconds(100);
      const size_t n = std::min<size_t>(1600, pcm.size() - at);
      std::span<const int16_t> frame(pcm.data() + at, n);
      const auto arrival = Clock::now();
      for (const auto& ev : twin.push(static_cast<int64_t>(at / 16), frame))
        if (ev.kind == CutKind::kOpened) opened_at.push_back(arrival);
      if (twin.is_open() && twin.open_audio().size() >= 16000 &&
          first_running_at.size() < opened_at.size())
        first_running_at.push_back(arrival);
      live.on_audio(1, static_cast<int64_t>(at / 16), frame);
      // The microphone carries room noise only, as during a call where the user listens.
      std::vector<int16_t> quiet(n, 0);
      live.on_audio(0, static_cast<int64_t>(at / 16), quiet);
      (void)seen;
    }
    live.finish();
    const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    const double cpu = cpu_seconds() - cpu0;

    std::lock_guard lock(timed.mu);
    size_t opened = 0, texted = 0;
    std::string current;
    for (const auto& [t, m] : timed.messages) {
      if (m["type"] != "transcript.partial") continue;
      if (m["segment_id"] != current) {
        current = m["segment_id"];
        if (opened < opened_at.size()) open_latency.push_back(ms_since(opened_at[opened], t));
        ++opened;
        continue;
      }
      if (!m["text"].get<std::string>().empty() && texted < opened &&
          texted < first_running_at.size() && raw_latency.size() < opened) {
        raw_latency.push_back(ms_since(first_running_at[texted], t));
        ++texted;
      }
    }
    // The provider's time again, after the stream, so that warm-up does not favour either side.
    for (int i = 0; i < 10; ++i) {
      const auto t0 = Clock::now();
      (void)provider->transcribe(one_s, TranscriptKind::kRunning);
      direct.push_back(ms_since(t0, Clock::now()));
    }
    const double provider_ms = percentile(direct, 0.5);
    std::vector<double> text_latency;
    for (double r : raw_latency) text_latency.push_back(r - provider_ms);
    std::printf(
        "provider time per running transcript (direct, median of %zu): %.1f ms (fixed delay %d "
        "ms)\n",
        direct.size(), provider_ms, kDelayMs);
    std::printf("frame → transcript.partial with text, whole: median %.1f ms\n",
                percentile(raw_latency, 0.5));
    std::printf(
        "frame → empty transcript.partial (utterance opens): median %.3f ms, max %.3f ms over %zu "
        "utterances\n",
        percentile(open_latency, 0.5), percentile(open_latency, 1.0), open_latency.size());
    std::printf(
        "frame → transcript.partial with text, added over the provider: median %.1f ms, p95 %.1f "
        "ms over %zu\n",
        percentile(text_latency, 0.5), percentile(text_latency, 0.95), text_latency.size());
    std::printf("CPU of one live stream (two sources, %d utterances, %.1f s): %.2f %% of a core\n",
                kUtterances, wall, 100.0 * cpu / wall);
  }
  return 0;
}
