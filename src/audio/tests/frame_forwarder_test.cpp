/*
 * Tests FrameForwarder, which turns PcmChunks at any input rate into 16000 Hz 16-bit frames of up
 * to 1600 samples per source, and runFrameForwarder, which drives one from a frame queue on its
 * own thread. The helpers push a float buffer in fixed-size pieces, flush, and return either the
 * recorded frames or their decoded samples, so results for different chunkings can be compared
 * directly. The cases pin down down-sampling by averaging whole groups, up-sampling by
 * interpolating from the previous input, per-source restart on a rate change, flush order and how
 * the thread ends.
 */
#include "audio/frame_forwarder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

#include "audio/tests/scripted_sources.h"

namespace mirevo::audio {
namespace {

using testing::FrameRecord;
using testing::recordingChannel;
using testing::sampleAt;
using testing::sampleCount;
using Frames = std::vector<std::vector<std::uint8_t>>;

std::vector<float> sine(std::size_t n, double hz, double rate) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    // The 0.8 amplitude keeps every value inside [-1, 1], so the 16-bit conversion never clamps.
    out[i] = static_cast<float>(0.8 * std::sin(2 * std::numbers::pi * hz * i / rate));
  }
  return out;
}

// Everything the channel receives, pushing `input` in pieces of `piece` samples, then flushing.
Frames forward(AudioSource source, std::uint32_t rate, const std::vector<float>& input,
               std::size_t piece) {
  auto [channel, record] = recordingChannel();
  FrameForwarder forwarder(channel);
  // The last piece is shorter than `piece` when `piece` does not divide the input length.
  for (std::size_t i = 0; i < input.size(); i += piece) {
    const std::size_t n = std::min(piece, input.size() - i);
    forwarder.push(source, rate, std::span(input).subspan(i, n));
  }
  // Flushing sends the short final frame that each source still holds.
  forwarder.flush();
  return record->snapshot();
}

std::vector<std::int16_t> samplesOf(const Frames& frames) {
  std::vector<std::int16_t> out;
  for (const auto& f : frames) {
    for (std::size_t i = 0; i < sampleCount(f); ++i) out.push_back(sampleAt(f, i));
  }
  return out;
}

// Conversion state carries across chunk borders, so the way a device cuts its buffers never
// changes the output, for each of the three methods.
TEST(FrameForwarder, ChunkBordersNeverChangeTheOutput) {
  for (std::uint32_t rate : {48000u, 44100u, 16000u, 8000u}) {
    // Half a second plus 7 samples leaves an incomplete tail, so the flushed frame is compared
    // too; at 44100 Hz that is 22057 inputs.
    const auto input = sine(rate / 2 + 7, 440, rate);
    const Frames whole = forward(AudioSource::Microphone, rate, input, input.size());
    ASSERT_FALSE(whole.empty());
    // Pieces of 1, 7 and 160 samples end partway through the 48000 Hz groups of three, so the
    // state carried between chunks is exercised.
    for (std::size_t piece : {1u, 7u, 160u, 441u, 480u}) {
      EXPECT_EQ(forward(AudioSource::Microphone, rate, input, piece), whole)
          << rate << " Hz in pieces of " << piece;
    }
  }
}

TEST(FrameForwarder, DownSamplingAveragesWholeGroups) {
  // 48000 Hz: every output is the mean of three inputs, even across 100-sample chunks.
  std::vector<float> ramp(4800);
  // A ramp taken modulo 97 makes neighbouring groups differ, so a group that was misaligned would
  // show up as a mismatch.
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i % 97) / 100.0f;
  // 4800 inputs at 3:1 give exactly 1600 outputs, and 100-sample chunks end partway through a
  // group because 100 is not a multiple of 3.
  const auto out48 = samplesOf(forward(AudioSource::Microphone, 48000, ramp, 100));
  ASSERT_EQ(out48.size(), 1600u);
  for (std::size_t k = 0; k < out48.size(); ++k) {
    const float sum = ramp[3 * k] + ramp[3 * k + 1] + ramp[3 * k + 2];
    // For example, output 0 averages 0, 0.01 and 0.02 to 0.01.
    ASSERT_EQ(out48[k], toPcm16(sum / 3.0f)) << "output " << k;
  }

  // 44100 Hz: 44100 inputs make one second of output; each output averages 2 or 3 inputs of a
  // constant and so equals it.
  const std::vector<float> constant(44100, 0.5f);
  const auto out44 = samplesOf(forward(AudioSource::Microphone, 44100, constant, 441));
  // One output of slack below 16000 is allowed for the 44100 → 16000 conversion.
  EXPECT_GE(out44.size(), 15999u);
  EXPECT_LE(out44.size(), 16000u);
  // 0.5 × 32767 truncates to 16383.
  for (std::int16_t s : out44) ASSERT_EQ(s, 16383);
}

TEST(FrameForwarder, TenChunksOf10msAt48kMakeExactlyOneFrame) {
  auto [channel, record] = recordingChannel();
  FrameForwarder forwarder(channel);
  const std::vector<float> chunk(480, 0.1f);
  // Nine chunks give 9 × 480 ÷ 3 = 1440 outputs, fewer than the 1600 a frame needs, so nothing is
  // sent yet.
  for (int i = 0; i < 9; ++i) forwarder.push(AudioSource::Microphone, 48000, chunk);
  EXPECT_EQ(forwarder.state(AudioSource::Microphone).pending.size(), 1440u);
  EXPECT_TRUE(record->snapshot().empty());
  // The tenth chunk brings the total to exactly 1600, so one full frame is sent and nothing stays
  // pending.
  forwarder.push(AudioSource::Microphone, 48000, chunk);
  const Frames frames = record->snapshot();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].size(), kFullFrameBytes);
  EXPECT_EQ(frames[0][0], 0);
  EXPECT_TRUE(forwarder.state(AudioSource::Microphone).pending.empty());
}

TEST(FrameForwarder, UpSamplingInterpolatesFromThePreviousInput) {
  // 8000 Hz doubles to 16000 Hz, and pieces of one sample check that the previous input carries
  // across chunks.
  const auto out = samplesOf(forward(AudioSource::SystemAudio, 8000, {0.5f, -0.5f, 1.0f}, 1));
  // Two outputs per input: the previous input, then halfway to the current one (the first
  // previous input is 0).
  EXPECT_EQ(out, (std::vector<std::int16_t>{0, 8191, 16383, 0, -16383, 8191}));
}

TEST(FrameForwarder, RateChangeRestartsOnlyThatSource) {
  auto [channel, record] = recordingChannel();
  FrameForwarder forwarder(channel);
  forwarder.push(AudioSource::Microphone, 48000, std::vector<float>(480, 0.5f));    // 160 pending
  forwarder.push(AudioSource::SystemAudio, 16000, std::vector<float>(100, 0.25f));  // 100 pending
  forwarder.push(AudioSource::Microphone, 8000, std::vector<float>(10, -0.5f));     // restart
  const SourceResampler& mic = forwarder.state(AudioSource::Microphone);
  EXPECT_EQ(mic.inputRate_hz, 8000u);
  EXPECT_EQ(mic.pending.size(), 20u);  // the 160 samples at 48000 Hz were dropped
  EXPECT_EQ(mic.pending[0], 0);        // conversion restarted from silence
  EXPECT_EQ(forwarder.state(AudioSource::SystemAudio).pending.size(), 100u);
  forwarder.flush();
  const Frames frames = record->snapshot();
  ASSERT_EQ(frames.size(), 2u);
  // The flush sends the restarted microphone's 20 samples first, then system audio's 100.
  EXPECT_EQ(frames[0].size(), 1u + 2 * 20);
  EXPECT_EQ(frames[1].size(), 1u + 2 * 100);
}

TEST(FrameForwarder, FlushSendsShortFramesMicrophoneFirstAndNeverEmptyOnes) {
  struct Case {
    const char* name;
    std::size_t mic;  // samples at 16000 Hz; 0 = source never delivered
    std::size_t system;
    std::vector<std::size_t> frameBytes;  // in order, sources as the first byte says
    std::vector<std::uint8_t> frameSources;
  };
  // In the second case the 4000 mic samples send two full frames as they are pushed and leave 800,
  // and flush then sends those before system audio's 900; in the third, system audio's 1600
  // samples go out at once, ahead of the mic frames.
  const Case cases[] = {
      {"800 mic, no system", 800, 0, {1601}, {0}},
      {"system pushed first still flushes after mic",
       4000,
       900,
       {3201, 3201, 1601, 1801},
       {0, 0, 0, 1}},
      {"exact multiples leave nothing to flush", 3200, 1600, {3201, 3201, 3201}, {1, 0, 0}},
      {"nothing delivered", 0, 0, {}, {}},
  };
  for (const Case& c : cases) {
    auto [channel, record] = recordingChannel();
    FrameForwarder forwarder(channel);
    // System audio is pushed first, so flush order can be checked against push order.
    if (c.system)
      forwarder.push(AudioSource::SystemAudio, 16000, std::vector<float>(c.system, 0.1f));
    if (c.mic) forwarder.push(AudioSource::Microphone, 16000, std::vector<float>(c.mic, 0.1f));
    forwarder.flush();
    forwarder.flush();  // a second flush has nothing left
    const Frames frames = record->snapshot();
    std::vector<std::size_t> bytes;
    std::vector<std::uint8_t> sources;
    for (const auto& f : frames) {
      bytes.push_back(f.size());
      sources.push_back(f[0]);
    }
    EXPECT_EQ(bytes, c.frameBytes) << c.name;
    EXPECT_EQ(sources, c.frameSources) << c.name;
  }
}

TEST(FrameForwarder, ZeroRateChunkIsDropped) {
  auto [channel, record] = recordingChannel();
  FrameForwarder forwarder(channel);
  // With a zero input rate nothing is ever sent, even after flush.
  forwarder.push(AudioSource::Microphone, 0, std::vector<float>(10, 0.5f));
  forwarder.flush();
  EXPECT_TRUE(record->snapshot().empty());
}

TEST(FrameForwarderThread, StopsAtTheEndMarkerOrWhenTheQueueCloses) {
  for (bool marker : {true, false}) {
    auto [channel, record] = recordingChannel();
    auto [sender, receiver] = makeFrameQueue();
    std::thread forwarder(runFrameForwarder, std::move(receiver), std::move(channel));
    // 1700 samples at 16000 Hz send one full frame and leave 100 for the final short frame.
    PcmChunk chunk(AudioSource::SystemAudio, 16000, 1700);
    std::fill(chunk.samples().begin(), chunk.samples().end(), 0.5f);
    sender.send(std::move(chunk));
    if (marker) {
      // The forwarder flushes at the marker and stops, so the chunk queued after it never reaches
      // the channel.
      sender.sendEndOfCapture();
      // Queued after the marker: never processed.
      sender.send(PcmChunk(AudioSource::Microphone, 16000, 10));
    } else {
      // The moved-to local is destroyed at the end of this block, closing the queue; the thread
      // then ends with the same flush as at the marker.
      FrameSender gone = std::move(sender);
    }
    forwarder.join();
    const Frames frames = record->snapshot();
    ASSERT_EQ(frames.size(), 2u) << (marker ? "marker" : "closed");
    EXPECT_EQ(frames[0].size(), kFullFrameBytes);
    EXPECT_EQ(frames[1].size(), 1u + 2 * 100);
    EXPECT_EQ(frames[1][0], 1);
    // Either way the forwarder releases the channel before the thread finishes.
    EXPECT_TRUE(record->released);
  }
}

}  // namespace
}  // namespace mirevo::audio
