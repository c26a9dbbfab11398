#pragma once

// Sample formats shared by the capture sources and the frame forwarder: the wire layout of a
// frame, the float → 16-bit conversion and the mono mix-downs the platform callbacks use.

#include <cstddef>
#include <cstdint>
#include <span>

namespace mirevo::audio {

// First byte of every frame on the channel.
enum class AudioSource : std::uint8_t { Microphone = 0, SystemAudio = 1 };

inline constexpr std::uint32_t kOutputRate_hz = 16000;
// 100 ms at the output rate; every frame but the last of a source carries exactly this many.
inline constexpr std::size_t kFrameSamples = 1600;
inline constexpr std::size_t kFullFrameBytes = 1 + 2 * kFrameSamples;  // 3201

// Clamp to [-1, 1], scale by 32767 and truncate toward zero, all in single precision, so full
// scale maps to ±32767 (never -32768). NaN maps to 0.
std::int16_t toPcm16(float v) noexcept;

// Mono mix-down of one interleaved buffer of `samples.size()` values with `channels` values per
// frame: the mean of each group of `channels` consecutive values; a trailing short group is
// averaged over what it has. `out` must hold monoLength(samples.size(), channels) values.
// 16-bit input is scaled by 2^-15 first.
std::size_t monoLength(std::size_t samples, unsigned channels) noexcept;
void mixInterleaved(std::span<const float> samples, unsigned channels,
                    std::span<float> out) noexcept;
void mixInterleaved(std::span<const std::int16_t> samples, unsigned channels,
                    std::span<float> out) noexcept;

// Frame bytes: the source byte, then each sample little-endian.
void appendFrame(AudioSource source, std::span<const std::int16_t> samples,
                 std::uint8_t* out) noexcept;

}  // namespace mirevo::audio
