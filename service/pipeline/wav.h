#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace mirevo::pipeline {

inline constexpr int kSampleRateHz = 16000;

// A RIFF/WAVE file body holding `pcm` as 16 kHz mono signed 16-bit little-endian samples.
std::string make_wav(std::span<const int16_t> pcm, int sample_rate_hz = kSampleRateHz);

}  // namespace mirevo::pipeline
