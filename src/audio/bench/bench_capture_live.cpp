// A live capture run against a private headless sound server.
// - cpu: both sources for 30 s of audio (the speakers fed by a paplay child process, the
//   microphone pipe by a paced writer thread whose own CPU time is subtracted); prints the
//   process's CPU time ÷ audio time as cpu_pct_of_core. The player's latency sets how finely
//   the sink renders and so how many pieces its monitor delivers: 20 ms is a low-latency call
//   application, 200 ms an ordinary media player.
// - latency: system audio only. An in-process player writes 10 ms blocks, a tone pip every
//   100 ms, and notes when each pip's first sample reaches the speakers (write time + the
//   server's playback latency). Each pip found in the captured stream gives: the time the frame
//   holding it left the channel minus the time that frame's last sample was played, i.e. what
//   capture adds beyond the 100 ms a frame holds. Prints latency_p50_ms and latency_p99_ms.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pulse/pulseaudio.h>
#include <pulse/simple.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/linux/linux_sources.h"
#include "lib/commands/commands.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using namespace mirevo;

fs::path serverDir;

std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    std::array<char, 512> buf;
    while (std::fgets(buf.data(), buf.size(), p) != nullptr) out += buf.data();
    if (pclose(p) != 0) out = "FAILED: " + out;
  }
  return out;
}

bool startServer() {
  char tmpl[] = "/tmp/mirevo-bench-pulse-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return false;
  serverDir = tmpl;
  const std::string out = run(std::string(HEADLESS_PULSE_SCRIPT) + " start " + serverDir.string() +
                              " " + std::to_string(getpid()));
  if (out.rfind("FAILED", 0) == 0) {
    std::fprintf(stderr, "%s\n", out.c_str());
    return false;
  }
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("export ", 0) != 0) continue;
    const auto eq = line.find('=');
    setenv(line.substr(7, eq - 7).c_str(), line.substr(eq + 1).c_str(), 1);
  }
  return true;
}

void stopServer() {
  run(std::string(HEADLESS_PULSE_SCRIPT) + " stop " + serverDir.string());
  std::error_code ignored;
  fs::remove_all(serverDir, ignored);
}

double cpuSeconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct TimedFrame {
  std::vector<std::uint8_t> bytes;
  Clock::time_point sent;
};

class TimingChannel final : public audio::ByteChannel {
 public:
  bool send(std::vector<std::uint8_t> message) override {
    const auto now = Clock::now();
    std::lock_guard g(m);
    frames.push_back({std::move(message), now});
    return true;
  }
  std::mutex m;
  std::vector<TimedFrame> frames;
};

void BM_LiveCpu(benchmark::State& state) {
  constexpr double kAudio_s = 30.0;
  const fs::path wav = serverDir / "speakers.wav";
  run("sox -n -r 48000 -c 2 -b 16 " + wav.string() + " synth " + std::to_string(kAudio_s + 3) +
      " sine 1000 gain -6");
  for (auto _ : state) {
    audio::AudioState audioState(audio::linuxCaptureSources());
    auto channel = std::make_shared<TimingChannel>();
    std::string paplay = "paplay", file = wav.string();
    std::string latency = "--latency-msec=" + std::to_string(state.range(0));
    char* argv[] = {paplay.data(), latency.data(), file.data(), nullptr};
    pid_t player = -1;
    posix_spawnp(&player, "paplay", nullptr, nullptr, argv, environ);

    std::atomic<bool> stop{false};
    std::atomic<double> writerCpu{0.0};
    std::thread writer([&] {
      const int fd = open(std::getenv("HEADLESS_PULSE_MIC_FIFO"), O_WRONLY | O_NONBLOCK);
      std::vector<std::int16_t> step(320);
      std::size_t n = 0;
      auto next = Clock::now();
      while (!stop) {
        for (auto& s : step) {
          s = static_cast<std::int16_t>(8000 *
                                        std::sin(2 * std::numbers::pi * 440 * n++ / 16000.0));
        }
        if (fd >= 0) [[maybe_unused]]
          auto w = write(fd, step.data(), step.size() * 2);
        next += 20ms;
        std::this_thread::sleep_until(next);
      }
      if (fd >= 0) close(fd);
      writerCpu = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    });
    std::this_thread::sleep_for(300ms);  // let the player connect

    const double cpu0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const auto t0 = Clock::now();
    auto result = audioStart(audioState, channel, true, true);
    if (!result.ok()) {
      state.SkipWithError(result.rejection().c_str());
      stop = true;
      writer.join();
      break;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(kAudio_s));
    audioStop(audioState, result.reply().id);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    stop = true;
    writer.join();
    const double cpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0 - writerCpu;
    if (player > 0) {
      kill(player, SIGTERM);
      waitpid(player, nullptr, 0);
    }
    std::size_t frames[2] = {0, 0};
    {
      std::lock_guard g(channel->m);
      for (const auto& f : channel->frames) ++frames[f.bytes[0] == 1];
    }
    state.counters["audio_s"] = wall;
    state.counters["cpu_pct_of_core"] = 100.0 * cpu / wall;
    state.counters["mic_frames"] = static_cast<double>(frames[0]);
    state.counters["system_frames"] = static_cast<double>(frames[1]);
  }
}
BENCHMARK(BM_LiveCpu)
    ->ArgName("player_latency_ms")
    ->Arg(20)
    ->Arg(200)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

void BM_LiveLatency(benchmark::State& state) {
  constexpr int kRate = 48000;
  constexpr int kBlock = kRate / 100;  // 10 ms
  constexpr int kPipEvery = 10;        // one 10 ms tone pip every 100 ms
  constexpr int kBlocks = 2050;        // 20.5 s
  for (auto _ : state) {
    audio::AudioState audioState(audio::linuxCaptureSources());
    auto channel = std::make_shared<TimingChannel>();
    auto result = audioStart(audioState, channel, false, true);
    if (!result.ok()) {
      state.SkipWithError(result.rejection().c_str());
      break;
    }

    pa_sample_spec spec{PA_SAMPLE_S16NE, kRate, 1};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(50 * PA_USEC_PER_MSEC, &spec));
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    int error = 0;
    pa_simple* player = pa_simple_new(nullptr, "mirevo-bench", PA_STREAM_PLAYBACK, nullptr, "pips",
                                      &spec, nullptr, &attr, &error);
    if (player == nullptr) {
      state.SkipWithError(pa_strerror(error));
      break;
    }
    // When each pip's first sample reached the speakers: the block's write time plus the
    // server's playback latency, less the rest of the block.
    std::vector<Clock::time_point> pipPlayed;
    std::vector<std::int16_t> block(kBlock);
    for (int b = 0; b < kBlocks; ++b) {
      const bool pip = b >= kPipEvery && b % kPipEvery == 0;
      for (int i = 0; i < kBlock; ++i) {
        block[i] = pip ? static_cast<std::int16_t>(
                             16000 * std::sin(2 * std::numbers::pi * 1000 * i / kRate))
                       : 0;
      }
      pa_simple_write(player, block.data(), block.size() * 2, &error);
      const auto written = Clock::now();
      const pa_usec_t latency = pa_simple_get_latency(player, &error);
      if (pip) {
        pipPlayed.push_back(written + std::chrono::microseconds(latency) -
                            std::chrono::microseconds((kBlock - 1) * 1'000'000LL / kRate));
      }
    }
    pa_simple_drain(player, &error);
    pa_simple_free(player);
    std::this_thread::sleep_for(300ms);
    audioStop(audioState, result.reply().id);
    std::this_thread::sleep_for(300ms);

    // Each pip's onset in the captured stream, in order; silence in between keeps them apart even
    // when the player underran and the server inserted a gap.
    std::vector<std::int16_t> captured;
    std::vector<std::pair<std::size_t, Clock::time_point>> frameEnds;  // last index, sent
    {
      std::lock_guard g(channel->m);
      for (const auto& f : channel->frames) {
        for (std::size_t i = 1; i + 1 < f.bytes.size(); i += 2) {
          captured.push_back(static_cast<std::int16_t>(f.bytes[i] | f.bytes[i + 1] << 8));
        }
        frameEnds.emplace_back(captured.size() - 1, f.sent);
      }
    }
    std::vector<std::size_t> onsets;
    std::size_t quiet = 0;
    for (std::size_t i = 0; i < captured.size(); ++i) {
      if (std::abs(captured[i]) > 3000) {
        if (quiet >= 480) onsets.push_back(i);  // 30 ms of quiet before: a new pip
        quiet = 0;
      } else {
        ++quiet;
      }
    }
    if (onsets.size() != pipPlayed.size()) {
      const std::string why = "pips played " + std::to_string(pipPlayed.size()) + ", captured " +
                              std::to_string(onsets.size());
      state.SkipWithError(why.c_str());
      break;
    }
    std::vector<double> added_ms;
    for (std::size_t p = 0; p < onsets.size(); ++p) {
      const auto frame = std::find_if(frameEnds.begin(), frameEnds.end(),
                                      [&](const auto& f) { return f.first >= onsets[p]; });
      if (frame == frameEnds.end()) continue;
      const auto lastPlayed =
          pipPlayed[p] + std::chrono::microseconds((frame->first - onsets[p]) * 1'000'000LL /
                                                   audio::kOutputRate_hz);
      added_ms.push_back(
          std::chrono::duration<double, std::milli>(frame->second - lastPlayed).count());
    }
    std::sort(added_ms.begin(), added_ms.end());
    auto at = [&](double q) {
      return added_ms.empty() ? 0.0 : added_ms[static_cast<std::size_t>(q * (added_ms.size() - 1))];
    };
    state.counters["frames"] = static_cast<double>(added_ms.size());
    state.counters["latency_p50_ms"] = at(0.5);
    state.counters["latency_p99_ms"] = at(0.99);
    state.counters["latency_max_ms"] = added_ms.empty() ? 0.0 : added_ms.back();
  }
}
BENCHMARK(BM_LiveLatency)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!startServer()) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  stopServer();
  return 0;
}
