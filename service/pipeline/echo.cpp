/*
 * Judges whether a microphone stretch is an echo of the system audio, in one of two ways. The
 * first correlates the loudness envelopes of both sources across a range of delays. The second
 * checks whether the microphone's text repeats the words of a system segment. envelope_correlation
 * does the numeric work, and the two predicates compare its result, or word_overlap, with the
 * thresholds in EchoConfig.
 */
#include "pipeline/echo.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "pipeline/text.h"

namespace mirevo::pipeline {

double envelope_correlation(const LevelTrack& mic, const LevelTrack& system, int64_t start_ms,
                            int64_t end_ms, const EchoConfig& config) {
  // Samples microphone levels once per level window over [start_ms, end_ms), floored at -70 so
  // very quiet windows all weigh the same. With fewer than five windows the stretch scores 0.
  const int step = mic.window_ms();
  std::vector<double> m;
  for (int64_t t = start_ms; t < end_ms; t += step) m.push_back(std::max(-70.0, mic.at(t)));
  if (m.size() < 5) return 0.0;
  double best = -1.0;
  // Each lag pairs the microphone with system levels from lag ms earlier. A lag is skipped when
  // the system was above active_dbfs in less than min_system_active of the windows (with 20
  // windows and 0.5, fewer than 10), or when either envelope is flat. The result is the best
  // Pearson correlation, or -1 when no lag qualifies.
  for (int lag = config.min_lag_ms; lag <= config.max_lag_ms; lag += step) {
    std::vector<double> s;
    s.reserve(m.size());
    int active = 0;
    for (int64_t t = start_ms; t < end_ms; t += step) {
      const double level = system.at(t - lag);
      if (level > config.active_dbfs) ++active;
      s.push_back(std::max(-70.0, level));
    }
    if (static_cast<double>(active) < config.min_system_active * static_cast<double>(m.size()))
      continue;
    double mm = 0, ms = 0;
    for (size_t i = 0; i < m.size(); ++i) {
      mm += m[i];
      ms += s[i];
    }
    mm /= static_cast<double>(m.size());
    ms /= static_cast<double>(m.size());
    double cov = 0, vm = 0, vs = 0;
    for (size_t i = 0; i < m.size(); ++i) {
      cov += (m[i] - mm) * (s[i] - ms);
      vm += (m[i] - mm) * (m[i] - mm);
      vs += (s[i] - ms) * (s[i] - ms);
    }
    if (vm <= 1e-9 || vs <= 1e-9) continue;
    best = std::max(best, cov / std::sqrt(vm * vs));
  }
  return best;
}

bool sounds_like_echo(const LevelTrack& mic, const LevelTrack& system, int64_t start_ms,
                      int64_t end_ms, const EchoConfig& config) {
  return envelope_correlation(mic, system, start_ms, end_ms, config) >= config.min_correlation;
}

bool repeats_words(std::string_view mic_text, std::string_view system_text,
                   const EchoConfig& config) {
  return word_overlap(mic_text, system_text) >= config.min_word_overlap;
}

}  // namespace mirevo::pipeline
