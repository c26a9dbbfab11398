#pragma once
// Decodes an imported recording (mp3, m4a, wav, webm, mp4, ogg, flac, …) with the FFmpeg
// libraries and resamples it to 16 kHz mono signed 16-bit, the form the recogniser receives.
// Only local files are read and only the listed container formats are probed, so a crafted
// file (a playlist, a concat list) cannot make the decoder open URLs or other files.

#include <cstdint>
#include <string>
#include <vector>

#include "pipeline/result.h"

namespace mirevo::pipeline {

struct DecodeLimits {
  int64_t max_duration_ms = 4LL * 3600 * 1000;
};

// Failure codes: "invalid_audio" (not audio, unreadable or silent-empty), "too_large".
Result<std::vector<int16_t>> decode_to_16k_mono(const std::string& path, DecodeLimits limits = {});

// A quick check of an upload before it is accepted: a readable container with an audio stream
// within the length limit, and a first audio frame that decodes. Reads only the file's start.
Status probe_audio(const std::string& path, DecodeLimits limits = {});

}  // namespace mirevo::pipeline
