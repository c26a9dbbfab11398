// The Linux sources against a real, private, headless sound server: what the "microphone" (a
// pipe source) records and what the "speakers" (a null sink) play must come back through
// audio_start / audio_stop as framed 16 kHz audio.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/linux/linux_sources.h"
#include "audio/linux/pulse_connection.h"
#include "audio/tests/scripted_sources.h"
#include "lib/commands/commands.h"

extern char** environ;

#if defined(__SANITIZE_THREAD__)
// libpulse is not built with the thread sanitizer: its own mutexes are created and published
// through atomics the sanitizer cannot see, which it reports as a race on the mutex itself.
// Only that is silenced; our callbacks and the worker stay checked.
extern "C" const char* __tsan_default_suppressions() {
  return "race:pa_mutex_lock\n";
}
#endif

namespace mirevo::audio {
namespace {

using namespace std::chrono_literals;
using testing::FrameRecord;
using testing::recordingChannel;
using testing::sampleAt;
using testing::sampleCount;
using Frames = std::vector<std::vector<std::uint8_t>>;
namespace fs = std::filesystem;

std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    std::array<char, 512> buf;
    while (std::fgets(buf.data(), buf.size(), p) != nullptr) out += buf.data();
    if (pclose(p) != 0) out = "FAILED: " + out;
  }
  return out;
}

// One private sound server per test suite, which under ctest means per test process.
class PulseCapture : public ::testing::Test {
 public:
  static inline fs::path dir;

  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/mirevo-pulse-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    const std::string out = run(std::string(HEADLESS_PULSE_SCRIPT) + " start " + dir.string() +
                                " " + std::to_string(getpid()));
    ASSERT_EQ(out.rfind("FAILED", 0), std::string::npos) << out;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("export ", 0) != 0) continue;
      const auto eq = line.find('=');
      setenv(line.substr(7, eq - 7).c_str(), line.substr(eq + 1).c_str(), 1);
    }
  }
  static void TearDownTestSuite() {
    run(std::string(HEADLESS_PULSE_SCRIPT) + " stop " + dir.string());
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  void SetUp() override { ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "no sound server"; }
};

// A child process, e.g. paplay; waited for on destruction.
class Child {
 public:
  explicit Child(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) pid_ = -1;
  }
  ~Child() {
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// Plays a tone on the default sink ("the speakers").
Child playTone(double hz, double seconds) {
  const fs::path wav =
      PulseCapture::dir / ("tone-" + std::to_string(static_cast<int>(hz)) + ".wav");
  if (!fs::exists(wav)) {
    run("sox -n -r 48000 -c 2 -b 16 " + wav.string() + " synth " + std::to_string(seconds) +
        " sine " + std::to_string(hz) + " gain -6");
  }
  // A roomy playback buffer: a player that underruns on a loaded machine skips samples.
  return Child({"paplay", "--latency-msec=200", wav.string()});
}

// Writes a tone into the microphone pipe in 20 ms steps, as a device would deliver it.
class MicrophoneTone {
 public:
  MicrophoneTone(double hz, double seconds)
      : thread_([this, hz, seconds] { write(hz, seconds); }) {}
  ~MicrophoneTone() {
    stop_ = true;
    thread_.join();
  }

 private:
  void write(double hz, double seconds) {
    const int fd = open(std::getenv("HEADLESS_PULSE_MIC_FIFO"), O_WRONLY | O_NONBLOCK);
    if (fd < 0) return;
    const std::size_t total = static_cast<std::size_t>(seconds * 16000);
    std::vector<std::int16_t> step(320);
    for (std::size_t n = 0; n < total && !stop_; n += step.size()) {
      for (std::size_t i = 0; i < step.size(); ++i) {
        step[i] = static_cast<std::int16_t>(
            16000 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(n + i) / 16000));
      }
      [[maybe_unused]] const auto written = ::write(fd, step.data(), step.size() * 2);
      std::this_thread::sleep_for(20ms);
    }
    close(fd);
  }
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::vector<double> samplesOf(const Frames& frames, std::uint8_t source) {
  std::vector<double> out;
  for (const auto& f : frames) {
    if (f[0] != source) continue;
    for (std::size_t i = 0; i < sampleCount(f); ++i) out.push_back(sampleAt(f, i) / 32768.0);
  }
  return out;
}

double rms(const std::vector<double>& x, std::size_t from, std::size_t n) {
  double sum = 0;
  for (std::size_t i = from; i < from + n && i < x.size(); ++i) sum += x[i] * x[i];
  return std::sqrt(sum / static_cast<double>(n));
}

// Frequency of the loud part of a signal: the median of zero-crossing estimates over 100 ms
// windows, so that a glitch of the loaded machine (a player underrun) spoils one window only.
// 0 when less than 200 ms is loud.
double loudFrequency(const std::vector<double>& x) {
  std::size_t first = x.size(), last = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (std::abs(x[i]) > 0.1) {
      first = std::min(first, i);
      last = i;
    }
  }
  if (first >= last || last - first < 3200) return 0;
  std::vector<double> estimates;
  for (std::size_t w = first + 160; w + 1600 < last - 160; w += 1600) {
    int crossings = 0;
    for (std::size_t i = w + 1; i < w + 1600; ++i) crossings += (x[i - 1] < 0) != (x[i] < 0);
    estimates.push_back(crossings / 2.0 * 16000.0 / 1600.0);
  }
  std::sort(estimates.begin(), estimates.end());
  return estimates[estimates.size() / 2];
}

bool loudSamples(FrameRecord& r, std::uint8_t source, std::size_t atLeast) {
  std::size_t loud = 0;
  for (const auto& f : r.frames) {
    if (f[0] != source) continue;
    for (std::size_t i = 0; i < sampleCount(f); ++i) loud += std::abs(sampleAt(f, i)) > 3276;
  }
  return loud >= atLeast;
}

// Every frame of a source is a full one except possibly its last, which is never empty.
void expectFraming(const Frames& frames, std::uint8_t source) {
  std::vector<std::size_t> sizes;
  for (const auto& f : frames) {
    if (f[0] == source) sizes.push_back(f.size());
  }
  ASSERT_FALSE(sizes.empty()) << "no frame of source " << int(source);
  for (std::size_t i = 0; i + 1 < sizes.size(); ++i) {
    ASSERT_EQ(sizes[i], kFullFrameBytes) << "frame " << i << " of source " << int(source);
  }
  EXPECT_GE(sizes.back(), 3u);
  EXPECT_LE(sizes.back(), kFullFrameBytes);
  EXPECT_EQ(sizes.back() % 2, 1u);
}

TEST_F(PulseCapture, BothSourcesCarryWhatWasRecordedAndPlayed) {
  AudioState state(linuxCaptureSources());
  auto [channel, record] = recordingChannel();
  auto result = audioStart(state, channel, true, true);
  channel.reset();
  ASSERT_TRUE(result.ok()) << result.rejection();
  EXPECT_TRUE(result.reply().mic);
  EXPECT_TRUE(result.reply().system);
  EXPECT_TRUE(result.reply().errors.empty());
  {
    MicrophoneTone mic(440, 2.0);
    Child speakers = playTone(1000, 2.0);
    ASSERT_TRUE(speakers.started());
    // A second of each tone, whatever the load on the machine.
    ASSERT_TRUE(record->waitFor(
        [](FrameRecord& r) { return loudSamples(r, 0, 16000) && loudSamples(r, 1, 16000); }));
  }
  audioStop(state, result.reply().id);
  ASSERT_TRUE(record->waitReleased());

  const Frames frames = record->snapshot();
  expectFraming(frames, 0);
  expectFraming(frames, 1);
  EXPECT_NEAR(loudFrequency(samplesOf(frames, 0)), 440, 440 * 0.03);
  EXPECT_NEAR(loudFrequency(samplesOf(frames, 1)), 1000, 1000 * 0.03);
}

TEST_F(PulseCapture, OneRequestedSourceSendsOnlyItsFrames) {
  for (bool mic : {true, false}) {
    AudioState state(linuxCaptureSources());
    auto [channel, record] = recordingChannel();
    auto result = audioStart(state, channel, mic, !mic);
    channel.reset();
    ASSERT_TRUE(result.ok()) << result.rejection();
    EXPECT_EQ(result.reply().mic, mic);
    EXPECT_EQ(result.reply().system, !mic);
    EXPECT_TRUE(result.reply().errors.empty());
    const std::uint8_t expected = mic ? 0 : 1;
    {
      MicrophoneTone tone(440, 1.0);
      Child speakers = playTone(1000, 1.0);
      ASSERT_TRUE(record->waitFor([&](FrameRecord& r) { return loudSamples(r, expected, 4000); }));
    }
    audioStop(state, result.reply().id);
    ASSERT_TRUE(record->waitReleased());
    for (const auto& f : record->snapshot()) ASSERT_EQ(f[0], expected);
  }
}

// Stopping while the speakers play: the last short frame still carries the tone.
TEST_F(PulseCapture, StoppingDuringPlaybackFlushesTheLastFrames) {
  AudioState state(linuxCaptureSources());
  auto [channel, record] = recordingChannel();
  auto result = audioStart(state, channel, false, true);
  channel.reset();
  ASSERT_TRUE(result.ok()) << result.rejection();
  Child speakers = playTone(1000, 3.0);
  ASSERT_TRUE(record->waitFor([](FrameRecord& r) { return loudSamples(r, 1, 8000); }));
  audioStop(state, result.reply().id);
  ASSERT_TRUE(record->waitReleased());
  const Frames frames = record->snapshot();
  expectFraming(frames, 1);
  const auto samples = samplesOf({frames.back()}, 1);
  EXPECT_GT(rms(samples, 0, samples.size()), 0.1);
}

TEST_F(PulseCapture, NoDefaultSourceLeavesSystemAudioRunning) {
  ASSERT_EQ(run("pactl unload-module module-pipe-source 2>&1").rfind("FAILED", 0),
            std::string::npos);
  AudioState state(linuxCaptureSources());
  auto [channel, record] = recordingChannel();
  auto result = audioStart(state, channel, true, true);
  ASSERT_TRUE(result.ok()) << result.rejection();
  EXPECT_FALSE(result.reply().mic);
  EXPECT_TRUE(result.reply().system);
  EXPECT_EQ(result.reply().errors,
            std::vector<std::string>{"micrófono: no hay micrófono disponible"});
  audioStop(state, result.reply().id);
  // Give the microphone back to the tests that run after this one in the same process.
  run("pactl load-module module-pipe-source source_name=mic format=s16le rate=16000 channels=1 "
      "file=$HEADLESS_PULSE_MIC_FIFO && pactl set-default-source mic");
}

TEST_F(PulseCapture, UnreachableServerRejectsWithBothLines) {
  AudioState state(linuxCaptureSources({"unix:" + (PulseCapture::dir / "nothing-here").string()}));
  auto [channel, record] = recordingChannel();
  auto result = audioStart(state, channel, true, true);
  ASSERT_FALSE(result.ok());
  const std::string& text = result.rejection();
  const std::string line = "no se pudo conectar con el servidor de sonido (";
  EXPECT_EQ(text.rfind("micrófono: " + line, 0), 0u) << text;
  EXPECT_NE(text.find("; audio del sistema: " + line), std::string::npos) << text;
}

// A server that accepts the connection and never answers: each source gives up at the limit.
TEST_F(PulseCapture, ASilentServerTimesOutAtTheConfiguredLimit) {
  const fs::path path = PulseCapture::dir / "silent.socket";
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 8), 0);
  setenv("MIREVO_SOUND_SERVER_TIMEOUT_S", "1", 1);
  AudioState state(linuxCaptureSources({"unix:" + path.string()}));
  auto [channel, record] = recordingChannel();
  auto result = audioStart(state, channel, true, true);
  unsetenv("MIREVO_SOUND_SERVER_TIMEOUT_S");
  close(fd);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.rejection(),
            "micrófono: el servidor de sonido no respondió en 1 s; "
            "audio del sistema: el servidor de sonido no respondió en 1 s");
}

// The microphone records in the device's own format; whatever its rate and channel count, the
// forwarder brings it to 16 kHz mono. Formats other than float and 16-bit are refused.
TEST_F(PulseCapture, MicrophoneInTheDevicesOwnFormat) {
  const std::string fifo = (dir / "pa" / "device.fifo").string();
  struct Case {
    const char* format;
    bool opens;
  };
  for (const Case& c : {Case{"float32le", true}, Case{"s24le", false}}) {
    ASSERT_EQ(run("pactl load-module module-pipe-source source_name=device rate=48000 channels=2 "
                  "format=" +
                  std::string(c.format) + " file=" + fifo + " && pactl set-default-source device")
                  .rfind("FAILED", 0),
              std::string::npos);
    AudioState state(linuxCaptureSources());
    auto [channel, record] = recordingChannel();
    auto result = audioStart(state, channel, true, true);
    channel.reset();
    ASSERT_TRUE(result.ok()) << result.rejection();
    EXPECT_EQ(result.reply().mic, c.opens) << c.format;
    if (!c.opens) {
      EXPECT_EQ(result.reply().errors,
                std::vector<std::string>{"micrófono: formato de muestra no admitido (s24le)"});
    } else {
      // 440 Hz on the left channel, silence on the right: the mix is the tone at half level.
      const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      ASSERT_GE(fd, 0);
      std::vector<float> stereo(2 * 48000);
      for (std::size_t i = 0; i < 48000; ++i) {
        stereo[2 * i] =
            static_cast<float>(0.8 * std::sin(2 * std::numbers::pi * 440 * i / 48000.0));
      }
      const auto* bytes = reinterpret_cast<const char*>(stereo.data());
      std::size_t left = stereo.size() * sizeof(float);
      for (int tries = 0; left > 0 && tries < 2000; ++tries) {
        const auto n = ::write(fd, bytes, std::min<std::size_t>(left, 3840));
        if (n > 0) {
          bytes += n;
          left -= static_cast<std::size_t>(n);
        } else {
          std::this_thread::sleep_for(5ms);
        }
      }
      close(fd);
      ASSERT_TRUE(record->waitFor([](FrameRecord& r) { return loudSamples(r, 0, 8000); }));
    }
    audioStop(state, result.reply().id);
    ASSERT_TRUE(record->waitReleased());
    if (c.opens) {
      const auto mic = samplesOf(record->snapshot(), 0);
      EXPECT_NEAR(loudFrequency(mic), 440, 440 * 0.03);
      const double peak = std::abs(*std::max_element(
          mic.begin(), mic.end(), [](double a, double b) { return std::abs(a) < std::abs(b); }));
      EXPECT_NEAR(peak, 0.4, 0.05);
    }
    run("pactl unload-module module-pipe-source; pactl load-module module-pipe-source "
        "source_name=mic format=s16le rate=16000 channels=1 file=$HEADLESS_PULSE_MIC_FIFO && "
        "pactl set-default-source mic");
  }
}

// The sound server going away mid-run: each stream writes one line on standard error, nothing
// reaches the interface, and the stop still tears down and flushes.
TEST_F(PulseCapture, ServerLossIsReportedOnStandardErrorOnly) {
  AudioState state(linuxCaptureSources());
  auto [channel, record] = recordingChannel();
  auto result = audioStart(state, channel, true, true);
  channel.reset();
  ASSERT_TRUE(result.ok()) << result.rejection();
  ASSERT_TRUE(record->waitFor([](FrameRecord& r) { return !r.frames.empty(); }));
  ::testing::internal::CaptureStderr();
  TearDownTestSuite();
  std::this_thread::sleep_for(1s);
  audioStop(state, result.reply().id);
  const std::string err = ::testing::internal::GetCapturedStderr();
  SetUpTestSuite();  // for the tests that follow in this process
  EXPECT_TRUE(record->waitReleased());
  EXPECT_NE(err.find("micrófono: "), std::string::npos) << err;
  EXPECT_NE(err.find("audio del sistema: "), std::string::npos) << err;
}

TEST(SoundServerFragment, MixesFloatAndSixteenBitRefusesOtherFormats) {
  std::vector<float> out(8);
  const float stereo[] = {0.2f, 0.4f, -1.0f, 0.0f};
  ASSERT_EQ(pulse::mixFragment({PA_SAMPLE_FLOAT32NE, 48000, 2}, stereo, sizeof stereo, out), 2u);
  EXPECT_FLOAT_EQ(out[0], 0.3f);
  EXPECT_FLOAT_EQ(out[1], -0.5f);
  const std::int16_t mono[] = {16384, -32768};
  ASSERT_EQ(pulse::mixFragment({PA_SAMPLE_S16NE, 16000, 1}, mono, sizeof mono, out), 2u);
  EXPECT_EQ(out[0], 0.5f);
  EXPECT_EQ(out[1], -1.0f);
  const std::uint8_t packed[6] = {};
  EXPECT_EQ(pulse::mixFragment({PA_SAMPLE_S24LE, 16000, 1}, packed, sizeof packed, out), 0u);
}

TEST(OperationLimit, WholeSecondsZeroForNoneAnythingElseKeeps30) {
  const std::pair<const char*, unsigned> cases[] = {
      {nullptr, 30}, {"", 30},    {"5", 5},   {"0", 0},   {"120", 120},
      {"-1", 30},    {"1.5", 30}, {" 5", 30}, {"5s", 30}, {"99999999999999999999", 30},
  };
  for (const auto& [text, limit] : cases) {
    EXPECT_EQ(pulse::parseOperationLimit(text), limit) << (text ? text : "(unset)");
  }
}

}  // namespace
}  // namespace mirevo::audio
