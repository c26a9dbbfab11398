/*
 * Turns 16-bit audio at 16 samples per millisecond into utterances and keeps a rolling history of
 * window levels. UtteranceCutter::push cuts audio into fixed windows, rates each against an
 * adaptive noise floor and passes it to process_window, which keeps a preroll while idle, opens
 * after enough consecutive voice and closes after a silence hangover or at maximum length. close
 * trims the silent tail and drops utterances with too little voice; flush ends the stream.
 * LevelTrack works on its own and only records levels for lookup by time.
 */
#include "pipeline/vad.h"

#include <algorithm>
#include <cmath>

namespace mirevo::pipeline {
namespace {
constexpr int kSamplesPerMs = 16;
}

// RMS over full scale 32768 in dB: a steady amplitude of 3277 gives rms ≈ 0.1, about -20 dBFS;
// empty input and rms at or below 1e-5 report -100.
double level_dbfs(std::span<const int16_t> samples) {
  if (samples.empty()) return -100.0;
  double sum = 0;
  for (int16_t s : samples) sum += static_cast<double>(s) * s;
  const double rms = std::sqrt(sum / static_cast<double>(samples.size())) / 32768.0;
  return rms <= 1e-5 ? -100.0 : std::max(-100.0, 20.0 * std::log10(rms));
}

UtteranceCutter::UtteranceCutter(VadConfig config, uint64_t first_id)
    : cfg_(config), next_id_(first_id), window_samples_(config.window_ms * kSamplesPerMs) {}

std::span<const int16_t> UtteranceCutter::open_audio() const {
  if (!open_) return {};
  return open_->u.samples;
}

std::optional<uint64_t> UtteranceCutter::open_id() const {
  if (!open_) return std::nullopt;
  return open_->u.id;
}

// The call moves floor_db_, so it must run once per window, in stream order.
bool UtteranceCutter::is_voice(double level) {
  const bool voice = level > std::max(cfg_.min_level_dbfs, floor_db_ + cfg_.threshold_db);
  // The floor follows quiet passages quickly and loud ones slowly, so speech does not raise it.
  if (level < floor_db_)
    floor_db_ = std::max(-90.0, 0.7 * floor_db_ + 0.3 * level);
  else if (!voice)
    floor_db_ += 0.1 * (level - floor_db_);
  else
    floor_db_ += 0.002 * (level - floor_db_);
  return voice;
}

std::vector<CutEvent> UtteranceCutter::push(int64_t timestamp_ms,
                                            std::span<const int16_t> samples) {
  std::vector<CutEvent> out;
  if (samples.empty()) return out;
  // A negative next_ms_ skips the check; otherwise a chunk must start within gap_tolerance_ms of
  // where the last one ended.
  if (next_ms_ >= 0 && std::llabs(timestamp_ms - next_ms_) > cfg_.gap_tolerance_ms) {
    // Discontinuity: what was heard before it does not run on into what follows.
    close(out);
    partial_.clear();
    preroll_.clear();
    voice_run_ = 0;
  }
  if (partial_.empty()) partial_start_ms_ = timestamp_ms;
  partial_.insert(partial_.end(), samples.begin(), samples.end());
  next_ms_ = timestamp_ms + static_cast<int64_t>(samples.size()) / kSamplesPerMs;

  size_t used = 0;
  while (partial_.size() - used >= static_cast<size_t>(window_samples_)) {
    Window w;
    w.start_ms = partial_start_ms_ + static_cast<int64_t>(used) / kSamplesPerMs;
    w.samples.assign(partial_.begin() + static_cast<std::ptrdiff_t>(used),
                     partial_.begin() + static_cast<std::ptrdiff_t>(used + window_samples_));
    w.voice = is_voice(level_dbfs(w.samples));
    used += static_cast<size_t>(window_samples_);
    process_window(std::move(w), out);
  }
  partial_.erase(partial_.begin(), partial_.begin() + static_cast<std::ptrdiff_t>(used));
  partial_start_ms_ += static_cast<int64_t>(used) / kSamplesPerMs;
  return out;
}

void UtteranceCutter::process_window(Window w, std::vector<CutEvent>& out) {
  if (!open_) {
    voice_run_ = w.voice ? voice_run_ + 1 : 0;
    preroll_.push_back(std::move(w));
    // With 20 ms windows, 200 ms preroll and 100 ms to open, 15 windows are kept and 5 consecutive
    // voice windows open an utterance that starts up to 200 ms before the voice.
    const size_t keep =
        static_cast<size_t>((cfg_.preroll_ms + cfg_.open_voice_ms) / cfg_.window_ms);
    while (preroll_.size() > keep) preroll_.pop_front();
    if (voice_run_ * cfg_.window_ms < cfg_.open_voice_ms) return;
    Open o;
    o.u.id = next_id_++;
    o.u.start_ms = preroll_.front().start_ms;
    for (auto& p : preroll_)
      o.u.samples.insert(o.u.samples.end(), p.samples.begin(), p.samples.end());
    o.u.voice_ms = voice_run_ * cfg_.window_ms;
    // The whole preroll counts as voiced, so tail trimming never cuts into it.
    o.last_voice_end = o.u.samples.size();
    preroll_.clear();
    voice_run_ = 0;
    CutEvent ev{CutKind::kOpened, {}};
    ev.utterance.id = o.u.id;
    ev.utterance.start_ms = o.u.start_ms;
    open_ = std::move(o);
    out.push_back(std::move(ev));
    return;
  }
  Open& o = *open_;
  o.u.samples.insert(o.u.samples.end(), w.samples.begin(), w.samples.end());
  if (w.voice) {
    o.silence_run = 0;
    o.u.voice_ms += cfg_.window_ms;
    o.last_voice_end = o.u.samples.size();
  } else {
    ++o.silence_run;
  }
  const auto length_ms = static_cast<int>(o.u.samples.size() / kSamplesPerMs);
  if (o.silence_run * cfg_.window_ms >= cfg_.hangover_ms || length_ms >= cfg_.max_utterance_ms)
    close(out);
}

void UtteranceCutter::close(std::vector<CutEvent>& out) {
  if (!open_) return;
  Open o = std::move(*open_);
  open_.reset();
  // Keeps audio up to tail_ms past the last voiced window, e.g. 300 ms keeps 4800 samples after
  // it; end_ms follows from what is kept.
  const size_t keep = std::min(
      o.u.samples.size(), o.last_voice_end + static_cast<size_t>(cfg_.tail_ms * kSamplesPerMs));
  o.u.samples.resize(keep);
  o.u.end_ms = o.u.start_ms + static_cast<int64_t>(keep) / kSamplesPerMs;
  // Too little voice gives kDropped, with the samples cleared but id and times kept.
  const CutKind kind = o.u.voice_ms >= cfg_.min_voice_ms ? CutKind::kClosed : CutKind::kDropped;
  if (kind == CutKind::kDropped) o.u.samples.clear();
  out.push_back(CutEvent{kind, std::move(o.u)});
}

std::vector<CutEvent> UtteranceCutter::flush() {
  std::vector<CutEvent> out;
  // The sub-window remainder is appended unrated; with nothing open it is discarded.
  if (open_ && !partial_.empty()) {
    open_->u.samples.insert(open_->u.samples.end(), partial_.begin(), partial_.end());
  }
  partial_.clear();
  close(out);
  preroll_.clear();
  voice_run_ = 0;
  return out;
}

LevelTrack::LevelTrack(int window_ms, int keep_ms)
    : window_ms_(window_ms), keep_windows_(static_cast<size_t>(keep_ms / window_ms)) {}

void LevelTrack::push(int64_t timestamp_ms, std::span<const int16_t> samples) {
  const int64_t expected =
      partial_start_ms_ + static_cast<int64_t>(partial_.size()) / kSamplesPerMs;
  // An empty buffer or a timestamp more than two windows off restarts the buffer at the new time,
  // dropping the remainder.
  if (partial_.empty() || std::llabs(timestamp_ms - expected) > 2 * window_ms_) {
    partial_.clear();
    partial_start_ms_ = timestamp_ms;
  }
  partial_.insert(partial_.end(), samples.begin(), samples.end());
  const size_t n = static_cast<size_t>(window_ms_ * kSamplesPerMs);
  size_t used = 0;
  while (partial_.size() - used >= n) {
    const int64_t start = partial_start_ms_ + static_cast<int64_t>(used) / kSamplesPerMs;
    const double level = level_dbfs(std::span<const int16_t>(partial_).subspan(used, n));
    // Levels are keyed by slot; popping entries at or after this slot keeps slots strictly rising
    // for at()'s binary search, and a repeated or earlier slot replaces what followed.
    const int64_t index = start / window_ms_;
    while (!levels_.empty() && levels_.back().first >= index) levels_.pop_back();
    levels_.emplace_back(index, level);
    used += n;
  }
  partial_.erase(partial_.begin(), partial_.begin() + static_cast<std::ptrdiff_t>(used));
  partial_start_ms_ += static_cast<int64_t>(used) / kSamplesPerMs;
  while (levels_.size() > keep_windows_) levels_.pop_front();
}

double LevelTrack::at(int64_t ms) const {
  const int64_t index = ms / window_ms_;
  auto it = std::lower_bound(levels_.begin(), levels_.end(), index,
                             [](const auto& p, int64_t i) { return p.first < i; });
  // at(1234) with 20 ms windows looks up slot 61; a slot trimmed away, never filled or skipped by
  // a gap reports -100.
  if (it == levels_.end() || it->first != index) return -100.0;
  return it->second;
}

}  // namespace mirevo::pipeline
