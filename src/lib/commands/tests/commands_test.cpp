/*
 * Exercises audioStart, audioStop, toJson and greet against scripted microphone and system sources
 * and recording channels. Most tests build ScriptedSources, an AudioState over their sources and a
 * channel whose FrameRecord keeps every frame sent, push samples through the scripted sources,
 * then check the replies, the recorded frames or the sources' open/close log. Frame sizes follow
 * one rule: byte 0 tags the source (0 microphone, 1 system), followed by two bytes per 16 kHz
 * sample, so a full frame holds 1600 samples and a short one 1 + 2·n bytes.
 */
#include "lib/commands/commands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "audio/tests/scripted_sources.h"

namespace mirevo {
namespace {

using audio::kFullFrameBytes;
using audio::testing::FrameRecord;
using audio::testing::recordingChannel;
using audio::testing::ScriptedSources;
using Lines = std::vector<std::string>;

// Exits 0 when the first start gets id 1, a failed start takes id 2 and the next gets id 3.
[[noreturn]] void startThreeTimesAndExit() {
  ScriptedSources s;
  audio::AudioState state(s.sources());
  auto [channel, record] = recordingChannel();
  auto first = audioStart(state, channel, true, false);
  // The first run is still active here, so this start first stops it through stopActiveRun and
  // only then fails to open the microphone.
  s.mic.failure = "x";
  auto failed = audioStart(state, channel, true, false);
  s.mic.failure.reset();
  auto third = audioStart(state, channel, true, false);
  const bool ok =
      first.ok() && first.reply().id == 1 && !failed.ok() && third.ok() && third.reply().id == 3;
  std::exit(ok ? 0 : 1);
}

TEST(AudioStart, IdsStartAtOneAndAFailedStartConsumesOne) {
  // A fresh process, so the process-wide counter is untouched whatever ran before.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(startThreeTimesAndExit(), ::testing::ExitedWithCode(0), "");
}

TEST(AudioStart, MicrophoneOnlyRepliesAndSendsOnlyMicrophoneFrames) {
  ScriptedSources s;
  audio::AudioState state(s.sources());
  auto [channel, record] = recordingChannel();
  auto result = audioStart(state, channel, true, false);
  // Drops the test's own reference so the run holds the last one; waitReleased below can then only
  // succeed once the stopped run lets go of the channel.
  channel.reset();
  ASSERT_TRUE(result.ok());
  const AudioStartReply& reply = result.reply();
  EXPECT_TRUE(reply.mic);
  EXPECT_FALSE(reply.system);
  EXPECT_EQ(reply.sampleRate, 16000u);
  EXPECT_TRUE(reply.errors.empty());
  EXPECT_EQ(s.log->snapshot(), (Lines{"open mic"}));
  EXPECT_EQ(toJson(reply).dump(),
            R"({"id":)" + std::to_string(reply.id) +
                R"(,"mic":true,"system":false,"sampleRate":16000,"errors":[]})");

  // 5100 samples at 48 kHz become 1700 at 16 kHz: 1600 fill one full frame and the remaining 100
  // are flushed on stop as a short frame of 1 + 2·100 bytes.
  s.mic.send(48000, std::vector<float>(4800 + 300, 0.5f));
  audioStop(state, reply.id);
  ASSERT_TRUE(record->waitReleased());
  const auto frames = record->snapshot();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].size(), kFullFrameBytes);
  EXPECT_EQ(frames[1].size(), 1u + 2 * 100);
  // Byte 0 is the source tag; 0 marks the microphone.
  for (const auto& f : frames) EXPECT_EQ(f[0], 0);
}

TEST(AudioStart, RejectionsJoinTheFailureLines) {
  struct Case {
    const char* name;
    bool mic, system;
    std::optional<std::string> micFailure, systemFailure;
    std::string rejection;
  };
  // With nothing requested there are no error lines, so the joined rejection is the empty text; in
  // the third case the microphone's failure is ignored because the microphone was not requested.
  const Case cases[] = {
      {"nothing requested", false, false, {}, {}, ""},
      {"both fail", true, true, "no hay micrófono disponible", "sin salida",
       "micrófono: no hay micrófono disponible; audio del sistema: sin salida"},
      {"the only requested source fails", false, true, "x", "sin salida",
       "audio del sistema: sin salida"},
  };
  for (const Case& c : cases) {
    ScriptedSources s;
    s.mic.failure = c.micFailure;
    s.system.failure = c.systemFailure;
    audio::AudioState state(s.sources());
    auto [channel, record] = recordingChannel();
    auto result = audioStart(state, channel, c.mic, c.system);
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.rejection(), c.rejection) << c.name;
    // A rejected start must leave no active run behind.
    EXPECT_FALSE(state.run) << c.name;
  }
}

TEST(AudioStart, APartialStartSucceedsWithTheFailedLine) {
  ScriptedSources s;
  s.mic.failure = "no hay micrófono disponible";
  audio::AudioState state(s.sources());
  auto [channel, record] = recordingChannel();
  auto result = audioStart(state, channel, true, true);
  ASSERT_TRUE(result.ok());
  EXPECT_FALSE(result.reply().mic);
  EXPECT_TRUE(result.reply().system);
  // A start with at least one opened source succeeds; the failed source reports false and its line
  // stays in errors.
  EXPECT_EQ(result.reply().errors, (Lines{"micrófono: no hay micrófono disponible"}));
  EXPECT_EQ(toJson(result.reply())["errors"].dump(),
            R"(["micrófono: no hay micrófono disponible"])");
}

TEST(AudioStop, AStaleIdLeavesTheActiveRunAlone) {
  ScriptedSources s;
  audio::AudioState state(s.sources());
  auto [channel, record] = recordingChannel();
  const auto first = audioStart(state, channel, true, true).reply().id;
  const auto second = audioStart(state, channel, true, true).reply().id;
  ASSERT_NE(first, second);
  audioStop(state, first);
  // An id far beyond any issued one, which must also be ignored.
  audioStop(state, second + 100);
  EXPECT_TRUE(s.mic.running());
  EXPECT_TRUE(state.run);
  EXPECT_EQ(state.id, second);
  audioStop(state, second);
  EXPECT_FALSE(s.mic.running());
  EXPECT_FALSE(state.run);
  audioStop(state, second);  // already stopped: nothing to do
}

TEST(AudioStart, ASecondStartSendsTheOldRunsLastFramesOnlyToTheOldChannel) {
  ScriptedSources s;
  audio::AudioState state(s.sources());
  auto [oldChannel, oldRecord] = recordingChannel();
  auto [newChannel, newRecord] = recordingChannel();
  ASSERT_TRUE(audioStart(state, oldChannel, true, true).ok());
  oldChannel.reset();
  // 1700 microphone samples give one full frame now and leave 100 held; the 30 system samples are
  // held as well, so exactly one frame is awaited.
  s.mic.send(16000, std::vector<float>(1700, 0.1f));
  s.system.send(16000, std::vector<float>(30, 0.1f));
  ASSERT_TRUE(oldRecord->waitFor([](FrameRecord& r) { return r.frames.size() == 1; }));

  // The new start stops the old run first, which flushes the held 100 microphone and 30 system
  // samples as short frames to the old channel only.
  auto second = audioStart(state, newChannel, true, true);
  newChannel.reset();
  ASSERT_TRUE(second.ok());
  // 1600 system samples at 16 kHz make exactly one full frame, which must arrive tagged 1 on the
  // new channel.
  s.system.send(16000, std::vector<float>(1600, 0.2f));
  ASSERT_TRUE(oldRecord->waitReleased());
  ASSERT_TRUE(newRecord->waitFor([](FrameRecord& r) { return r.frames.size() == 1; }));

  const auto old = oldRecord->snapshot();
  ASSERT_EQ(old.size(), 3u);  // a full frame, then the short ones, microphone first
  EXPECT_EQ(old[0].size(), kFullFrameBytes);
  EXPECT_EQ(old[1].size(), 1u + 2 * 100);
  EXPECT_EQ(old[1][0], 0);
  EXPECT_EQ(old[2].size(), 1u + 2 * 30);
  EXPECT_EQ(old[2][0], 1);
  const auto fresh = newRecord->snapshot();
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(fresh[0][0], 1);
  EXPECT_EQ(fresh[0].size(), kFullFrameBytes);
  audioStop(state, second.reply().id);
}

TEST(AudioStart, AChannelThatRefusesFramesDoesNotStopCapture) {
  ScriptedSources s;
  audio::AudioState state(s.sources());
  auto record = std::make_shared<FrameRecord>();
  // Built with false, this channel refuses the frames it is sent; capture must still keep the
  // microphone running.
  auto refusing = std::make_shared<audio::testing::RecordingChannel>(record, false);
  auto result = audioStart(state, refusing, true, false);
  refusing.reset();
  ASSERT_TRUE(result.ok());
  for (int i = 0; i < 3; ++i) s.mic.send(16000, std::vector<float>(1600, 0.1f));
  EXPECT_TRUE(s.mic.running());
  audioStop(state, result.reply().id);
  EXPECT_TRUE(record->waitReleased());
}

// Starts and stops from several executor threads at once: the lock keeps one run at most, every
// run that started is torn down once, and no call deadlocks.
TEST(AudioState, ConcurrentStartsAndStopsKeepOneRun) {
  ScriptedSources s;
  // The microphone feeds at a rate other than the 16 kHz output while the system source already
  // matches it.
  s.mic.feedRate_hz = 44100;
  s.system.feedRate_hz = 16000;
  audio::AudioState state(s.sources());
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&state] {
      for (int i = 0; i < 15; ++i) {
        auto [channel, record] = recordingChannel();
        // The system source is requested on two of every three iterations; even iterations stop
        // their own run, odd ones leave it for the next start, possibly on another thread, to tear
        // down.
        auto result = audioStart(state, channel, true, i % 3 != 0);
        if (result.ok() && i % 2 == 0) audioStop(state, result.reply().id);
      }
    });
  }
  for (auto& t : threads) t.join();
  std::uint32_t id;
  {
    // The guard's scope closes before audioStop below, which takes the same lock.
    std::lock_guard guard(state.lock);
    id = state.id;
  }
  audioStop(state, id);
  EXPECT_FALSE(s.mic.running());
  EXPECT_FALSE(s.system.running());
  int opens = 0, closes = 0;
  for (const auto& e : s.log->snapshot()) {
    // rfind with position 0 is a starts-with test; equal counts mean every source that was opened
    // was also closed.
    opens += e.rfind("open", 0) == 0;
    closes += e.rfind("close", 0) == 0;
  }
  EXPECT_EQ(opens, closes);
}

TEST(Greet, GreetsByNameWithTheFixedSentence) {
  EXPECT_EQ(greet("Ana"), "Hello, Ana! You've been greeted from the host!");
  // An empty name still yields the full text with nothing between the comma and the exclamation
  // mark.
  EXPECT_EQ(greet(""), "Hello, ! You've been greeted from the host!");
}

}  // namespace
}  // namespace mirevo
