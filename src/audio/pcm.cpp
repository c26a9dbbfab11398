/*
 * Implements the shared sample conversions: float to signed 16-bit, mono mix-down of interleaved
 * float or 16-bit buffers through one template, and frame serialisation.
 */
#include "audio/pcm.h"

#include <algorithm>
#include <cmath>

namespace mirevo::audio {

std::int16_t toPcm16(float v) noexcept {
  if (std::isnan(v)) return 0;
  // After scaling, the value already lies in [-32767, 32767]; for example, -1.0 gives -32767 and
  // never -32768.
  v = std::clamp(v, -1.0f, 1.0f) * 32767.0f;
  v = std::clamp(v, -32768.0f, 32767.0f);
  return static_cast<std::int16_t>(v);  // truncates toward zero
}

std::size_t monoLength(std::size_t samples, unsigned channels) noexcept {
  if (channels <= 1) return samples;
  // Ceiling division counts a trailing short group as one output: 7 values over 2 channels give 4.
  return (samples + channels - 1) / channels;
}

namespace {

template <class T, class Scale>
void mix(std::span<const T> in, unsigned channels, std::span<float> out, Scale scale) noexcept {
  if (channels <= 1) {
    for (std::size_t i = 0; i < in.size(); ++i) out[i] = scale(in[i]);
    return;
  }
  std::size_t o = 0;
  for (std::size_t i = 0; i < in.size(); i += channels, ++o) {
    // n is below `channels` only for the last group, which is then averaged over the values it
    // has.
    const std::size_t n = std::min<std::size_t>(channels, in.size() - i);
    float sum = 0.0f;
    for (std::size_t c = 0; c < n; ++c) sum += scale(in[i + c]);
    out[o] = sum / static_cast<float>(n);
  }
}

}  // namespace

void mixInterleaved(std::span<const float> samples, unsigned channels,
                    std::span<float> out) noexcept {
  mix(samples, channels, out, [](float x) { return x; });
}

void mixInterleaved(std::span<const std::int16_t> samples, unsigned channels,
                    std::span<float> out) noexcept {
  mix(samples, channels, out,
      [](std::int16_t x) { return static_cast<float>(x) * (1.0f / 32768.0f); });
}

void appendFrame(AudioSource source, std::span<const std::int16_t> samples,
                 std::uint8_t* out) noexcept {
  *out++ = static_cast<std::uint8_t>(source);
  for (std::int16_t s : samples) {
    // Going through uint16 keeps the two's-complement bits, so -1 is written as 0xFF 0xFF.
    const auto u = static_cast<std::uint16_t>(s);
    *out++ = static_cast<std::uint8_t>(u & 0xff);
    *out++ = static_cast<std::uint8_t>(u >> 8);
  }
}

}  // namespace mirevo::audio
