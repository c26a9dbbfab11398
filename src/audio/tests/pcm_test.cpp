/*
 * Tests the sample helpers. toPcm16 clamps and scales a float to 16 bits. mixInterleaved averages
 * each group of interleaved channels into one mono sample, and monoLength sizes its output.
 * appendFrame writes a source byte followed by little-endian 16-bit samples.
 */
#include "audio/pcm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace mirevo::audio {
namespace {

TEST(ToPcm16, ClampsScalesAndTruncatesTowardZero) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float in;
    std::int16_t out;
  };
  // 0.5 × 32767 = 16383.5 and 0.25 × 32767 = 8191.75, so the results show truncation. -1.0 maps to
  // -32767, not -32768, and NaN maps to 0.
  const Case cases[] = {
      {0.0f, 0},     {1.0f, 32767}, {-1.0f, -32767},    {1.5f, 32767}, {-1.5f, -32767},
      {0.5f, 16383}, {0.25f, 8191}, {-0.25f, -8191},    {inf, 32767},  {-inf, -32767},
      {1e-6f, 0},    {-1e-6f, 0},   {std::nanf(""), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(toPcm16(c.in), c.out) << "input " << c.in;
}

TEST(MixToMono, AveragesGroupsAndAShortLastGroup) {
  // Pairs give (0.2+0.4)/2 = 0.3, (-1+1)/2 = 0 and (0.5+0)/2 = 0.25.
  const std::vector<float> stereo{0.2f, 0.4f, -1.0f, 1.0f, 0.5f, 0.0f};
  std::vector<float> out(monoLength(stereo.size(), 2));
  mixInterleaved(stereo, 2, out);
  EXPECT_EQ(out, (std::vector<float>{0.3f, 0.0f, 0.25f}));

  // Three channels, seven samples: means of 1–3, 4–6 and the seventh alone.
  const std::vector<float> seven{0.3f, 0.6f, 0.9f, -0.3f, -0.6f, -0.9f, 0.7f};
  // Seven samples over three channels need ceil(7/3) = 3 outputs, so the partial group counts.
  std::vector<float> three(monoLength(seven.size(), 3));
  ASSERT_EQ(three.size(), 3u);
  mixInterleaved(seven, 3, three);
  EXPECT_FLOAT_EQ(three[0], 0.6f);
  EXPECT_FLOAT_EQ(three[1], -0.6f);
  EXPECT_FLOAT_EQ(three[2], 0.7f);

  // One channel passes unchanged; 16-bit is scaled by 2^-15.
  const std::vector<std::int16_t> pcm{16384, -32768, 32767, 0};
  std::vector<float> mono(pcm.size());
  mixInterleaved(pcm, 1, mono);
  EXPECT_EQ(mono, (std::vector<float>{0.5f, -1.0f, 32767.0f / 32768.0f, 0.0f}));
  const std::vector<std::int16_t> pcmStereo{16384, -16384, 16384, 16384};
  std::vector<float> mixed(2);
  mixInterleaved(pcmStereo, 2, mixed);
  // (16384 - 16384)/2 = 0, and (16384 + 16384)/2/32768 = 0.5.
  EXPECT_EQ(mixed, (std::vector<float>{0.0f, 0.5f}));
}

TEST(Frame, SourceByteThenLittleEndianSamples) {
  const std::vector<std::int16_t> samples{1, -2, 0x1234, -32767};
  // One source byte plus two bytes per sample: 1 + 2 × 4 = 9.
  std::vector<std::uint8_t> out(1 + 2 * samples.size());
  appendFrame(AudioSource::SystemAudio, samples, out.data());
  // -2 is 0xFFFE, written FE FF, and -32767 is 0x8001, written 01 80.
  EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 0x01, 0x00, 0xFE, 0xFF, 0x34, 0x12, 0x01, 0x80}));
}

}  // namespace
}  // namespace mirevo::audio
