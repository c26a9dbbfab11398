#pragma once
// Echo suppression between the microphone and the system audio. Without a headset the
// microphone hears the loudspeakers, so the other participants' words arrive twice. The system
// audio is the clean copy; a microphone utterance is an echo when its loudness follows the
// system audio's over the same stretch of the meeting clock (allowing for the delay of playback
// and room), or, once transcribed, when it repeats the words of an overlapping system segment.

#include <cstdint>
#include <string_view>

#include "pipeline/vad.h"

namespace mirevo::pipeline {

struct EchoConfig {
  int min_lag_ms = -100;  // capture paths can disagree slightly on time
  int max_lag_ms = 500;
  double min_correlation = 0.6;
  double min_system_active = 0.5;  // share of the utterance where the system audio was sounding
  double active_dbfs = -45.0;
  double min_word_overlap = 0.6;
};

// Best correlation of the two level envelopes over [start_ms, end_ms) across the allowed lags.
double envelope_correlation(const LevelTrack& mic, const LevelTrack& system, int64_t start_ms,
                            int64_t end_ms, const EchoConfig& config = {});

bool sounds_like_echo(const LevelTrack& mic, const LevelTrack& system, int64_t start_ms,
                      int64_t end_ms, const EchoConfig& config = {});

bool repeats_words(std::string_view mic_text, std::string_view system_text,
                   const EchoConfig& config = {});

}  // namespace mirevo::pipeline
