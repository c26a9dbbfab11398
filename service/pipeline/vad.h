#pragma once
// Voice-activity detection and utterance cutting for one audio source (16 kHz mono PCM16).
//
// Audio arrives in frames stamped with the meeting clock (milliseconds of the first sample).
// The cutter looks at 20 ms windows, compares their level with an adaptive noise floor, and
// opens an utterance after a short run of voice, keeping a little audio from before it so that
// the first syllable is not cut. Silence for `hangover_ms` closes it; an utterance with too
// little voice is dropped instead (a cough, a click). A jump in the frames' clock (pause,
// reconnection, lost frames) closes any open utterance, so timestamps stay on the meeting clock.
//
// Not thread-safe: one cutter belongs to one source of one live session.

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

namespace mirevo::pipeline {

struct VadConfig {
  int window_ms = 20;
  int preroll_ms = 200;
  int open_voice_ms = 60;         // voice needed to open an utterance
  int hangover_ms = 600;          // silence that closes it
  int tail_ms = 160;              // silence kept after the last voice
  int min_voice_ms = 250;         // less voice than this: dropped
  int max_utterance_ms = 20000;   // longer speech is cut into several utterances
  double threshold_db = 10.0;     // above the noise floor
  double min_level_dbfs = -48.0;  // never voice below this
  int gap_tolerance_ms = 120;     // clock jumps above this are discontinuities
};

struct Utterance {
  uint64_t id = 0;
  int64_t start_ms = 0;  // meeting time of the first sample
  int64_t end_ms = 0;
  int voice_ms = 0;
  std::vector<int16_t> samples;
};

enum class CutKind { kOpened, kClosed, kDropped };

struct CutEvent {
  CutKind kind;
  Utterance utterance;  // kOpened: id and start only; kClosed: the whole utterance
};

// Level of a block of samples in dB relative to full scale, floored at -100.
double level_dbfs(std::span<const int16_t> samples);

class UtteranceCutter {
 public:
  explicit UtteranceCutter(VadConfig config = {}, uint64_t first_id = 1);

  std::vector<CutEvent> push(int64_t timestamp_ms, std::span<const int16_t> samples);
  // Closes (or drops) the open utterance, e.g. when the stream pauses or ends.
  std::vector<CutEvent> flush();

  bool is_open() const { return open_.has_value(); }
  // Audio of the open utterance so far (empty when none is open).
  std::span<const int16_t> open_audio() const;
  std::optional<uint64_t> open_id() const;
  // Meeting time just after the last sample pushed.
  int64_t clock_ms() const { return next_ms_; }

 private:
  struct Window {
    int64_t start_ms;
    std::vector<int16_t> samples;
    bool voice;
  };
  void process_window(Window w, std::vector<CutEvent>& out);
  void close(std::vector<CutEvent>& out);
  bool is_voice(double level);

  VadConfig cfg_;
  uint64_t next_id_;
  int window_samples_;
  int64_t next_ms_ = -1;  // expected time of the next sample; -1 before the first frame
  std::vector<int16_t> partial_;
  int64_t partial_start_ms_ = 0;
  double floor_db_ = -60.0;
  std::deque<Window> preroll_;
  int voice_run_ = 0;
  struct Open {
    Utterance u;
    size_t last_voice_end = 0;  // samples up to the end of the last voiced window
    int silence_run = 0;
  };
  std::optional<Open> open_;
};

// Recent per-window levels of one source, indexed by meeting time, for comparing sources.
class LevelTrack {
 public:
  explicit LevelTrack(int window_ms = 20, int keep_ms = 60000);
  void push(int64_t timestamp_ms, std::span<const int16_t> samples);
  // Level of the window covering `ms`, or -100 when nothing was heard there.
  double at(int64_t ms) const;
  int window_ms() const { return window_ms_; }

 private:
  int window_ms_;
  size_t keep_windows_;
  std::deque<std::pair<int64_t, double>> levels_;  // window index → level, increasing index
  std::vector<int16_t> partial_;
  int64_t partial_start_ms_ = 0;
};

}  // namespace mirevo::pipeline
