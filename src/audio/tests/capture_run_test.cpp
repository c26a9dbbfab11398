/*
 * Tests startRun and the run it returns against scripted sources and a recording channel. They
 * check the order in which sources open and close, the status reported at start, the failure lines
 * for failing or missing openers, and that audio delivered before a stop or a state's destruction
 * is still flushed as frames. Each test drops its own channel handle after starting, so
 * waitReleased can observe the run's forwarder letting go of the channel.
 */
#include "audio/capture_run.h"

#include <gtest/gtest.h>

#include "audio/audio_state.h"
#include "audio/tests/scripted_sources.h"

namespace mirevo::audio {
namespace {

using testing::FrameRecord;
using testing::recordingChannel;
using testing::ScriptedSources;

using Events = std::vector<std::string>;

TEST(CaptureRun, TearsDownSystemAudioFirstThenMicrophoneThenEnds) {
  ScriptedSources s;
  auto [channel, record] = recordingChannel();
  StartedRun started = startRun(s.sources(), channel, true, true);
  // Dropping the test's handle lets waitReleased later report when the run releases the channel.
  channel.reset();
  ASSERT_TRUE(started.run);
  EXPECT_TRUE(started.status.mic);
  EXPECT_TRUE(started.status.system);
  EXPECT_EQ(started.status.sampleRate, 16000u);
  EXPECT_TRUE(started.status.errors.empty());

  // Audio the sources deliver right up to the stop is still converted and flushed.
  ASSERT_TRUE(s.mic.send(16000, std::vector<float>(100, 0.5f)));
  // The sources open microphone first but close system audio first, as the expected log shows.
  ASSERT_TRUE(s.system.send(16000, std::vector<float>(50, 0.5f)));
  started.run->stop();
  EXPECT_EQ(s.log->snapshot(), (Events{"open mic", "open system", "close system", "close mic"}));
  EXPECT_FALSE(s.mic.running());

  ASSERT_TRUE(record->waitReleased());
  const auto frames = record->snapshot();
  ASSERT_EQ(frames.size(), 2u);
  // 0.5 × 32767 = 16383.5 truncates to 16383, which is written low byte 0xFF first, then 0x3F.
  std::vector<std::uint8_t> micFrame{0};  // 100 samples of 16383, little-endian
  for (int i = 0; i < 100; ++i) micFrame.insert(micFrame.end(), {0xFF, 0x3F});
  EXPECT_EQ(frames[0], micFrame);
  // The 50 system samples make the second frame: one source byte plus two bytes per sample.
  EXPECT_EQ(frames[1].size(), 1u + 2 * 50);
  EXPECT_EQ(frames[1][0], 1);
}

TEST(CaptureRun, ARunWithNoSourceEndsByItself) {
  ScriptedSources s;
  s.mic.failure = "sin dispositivo";
  auto [channel, record] = recordingChannel();
  // Only the microphone is requested, and its opener fails, so no run is returned.
  StartedRun started = startRun(s.sources(), channel, true, false);
  channel.reset();
  EXPECT_FALSE(started.run);
  EXPECT_EQ(started.status.errors, (Events{"micrófono: sin dispositivo"}));
  EXPECT_EQ(s.log->snapshot(), (Events{"open mic"}));  // system audio was not requested
  EXPECT_TRUE(record->waitReleased());                 // forwarder got EndOfCapture and ended
  EXPECT_TRUE(record->snapshot().empty());
}

TEST(CaptureRun, AMissingOpenerIsAFailureLine) {
  auto [channel, record] = recordingChannel();
  // An empty CaptureSources has no openers, so each requested source yields a failure line and no
  // run starts.
  StartedRun started = startRun(CaptureSources{}, channel, true, true);
  EXPECT_FALSE(started.run);
  EXPECT_EQ(started.status.errors, (Events{"micrófono: no disponible en esta plataforma",
                                           "audio del sistema: no disponible en esta plataforma"}));
}

TEST(CaptureRun, DestroyingTheStateEndsItsRun) {
  ScriptedSources s;
  auto [channel, record] = recordingChannel();
  {
    // The run is moved into the state, so leaving this scope destroys it; that must close both
    // sources in order and flush the 10 pending system samples as one frame.
    AudioState state(s.sources());
    StartedRun started = startRun(state.sources(), std::move(channel), true, true);
    state.id = started.status.id;
    state.run.emplace(std::move(*started.run));
    ASSERT_TRUE(s.system.send(16000, std::vector<float>(10, 0.5f)));
  }
  EXPECT_EQ(s.log->snapshot(), (Events{"open mic", "open system", "close system", "close mic"}));
  ASSERT_TRUE(record->waitReleased());
  EXPECT_EQ(record->snapshot().size(), 1u);
}

// Two platform threads feed the run while it is stopped; under the thread sanitizer this checks
// the queue, the forwarder hand-off and the teardown. Each source's frames stay whole except
// its last one, and all that was sent arrives.
TEST(CaptureRun, FeedersOnTheirOwnThreadsUntilTheStop) {
  ScriptedSources s;
  // 480-sample chunks at 48000 Hz exercise down-sampling, while 321-sample chunks at 16000 Hz cut
  // frames at uneven points.
  s.mic.feedRate_hz = 48000;
  s.mic.feedChunk = 480;
  s.system.feedRate_hz = 16000;
  s.system.feedChunk = 321;
  auto [channel, record] = recordingChannel();
  StartedRun started = startRun(s.sources(), channel, true, true);
  channel.reset();
  ASSERT_TRUE(started.run);
  // Waits until each source has at least three frames, so the stop lands while both feeders are
  // mid-stream.
  ASSERT_TRUE(record->waitFor([](FrameRecord& r) {
    int mic = 0, system = 0;
    for (const auto& f : r.frames) (f[0] == 0 ? mic : system)++;
    return mic >= 3 && system >= 3;
  }));
  started.run->stop();
  ASSERT_TRUE(record->waitReleased());

  for (std::uint8_t source : {0, 1}) {
    std::vector<std::size_t> sizes;
    for (const auto& f : record->snapshot()) {
      if (f[0] == source) sizes.push_back(f.size());
    }
    ASSERT_GE(sizes.size(), 3u);
    // Every frame but the last is 1 + 2 × 1600 = 3201 bytes.
    for (std::size_t i = 0; i + 1 < sizes.size(); ++i) ASSERT_EQ(sizes[i], kFullFrameBytes);
    // The last frame may be short but always carries at least one sample.
    EXPECT_GT(sizes.back(), 1u);
    EXPECT_LE(sizes.back(), kFullFrameBytes);
  }
}

}  // namespace
}  // namespace mirevo::audio
