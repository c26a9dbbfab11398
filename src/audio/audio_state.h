#pragma once

// The host's managed audio state: at most one active capture run, guarded by one lock.

#include <cstdint>
#include <mutex>
#include <optional>

#include "audio/capture_run.h"
#include "audio/capture_sources.h"

namespace mirevo::audio {

class AudioState {
  // Declared first so it outlives an active run when the state is destroyed.
  CaptureSources sources_;

 public:
  explicit AudioState(CaptureSources sources) : sources_(std::move(sources)) {}
  AudioState(const AudioState&) = delete;
  AudioState& operator=(const AudioState&) = delete;
  // Destroying the state ends an active run (its stop sender disappears) and waits for its
  // worker.
  ~AudioState() = default;

  const CaptureSources& sources() const { return sources_; }

  // The only lock the command code takes. Held by audio_start while the new run reports and by
  // audio_stop while the old run tears down.
  std::mutex lock;
  // Guarded by `lock`: the id of `run` and the run itself.
  std::uint32_t id = 0;
  std::optional<CaptureRun> run;
};

}  // namespace mirevo::audio
