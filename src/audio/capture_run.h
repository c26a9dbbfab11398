#pragma once

// Capture runs: one per successful audio_start. A run has two threads of its own, the capture
// worker (opens the sources, waits for the stop signal, tears the sources down) and the frame
// forwarder (detached; ends after the worker's EndOfCapture).

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/byte_channel.h"
#include "audio/capture_sources.h"

namespace mirevo::audio {

// Process-wide run ids: each start attempt takes one, also when it fails, so ids start at 1 and
// may skip numbers.
extern std::atomic<std::uint32_t> nextRunId;

// What the capture worker reports once both requested sources have been tried.
struct StartStatus {
  std::uint32_t id = 0;
  bool mic = false;
  bool system = false;
  std::uint32_t sampleRate = kOutputRate_hz;
  std::vector<std::string> errors;  // microphone line first, then system audio
};

// What the owner keeps of a running run: the stop signal and the worker thread.
class CaptureRun {
 public:
  CaptureRun(std::promise<void> stop, std::thread worker)
      : stop_(std::move(stop)), worker_(std::move(worker)) {}
  CaptureRun(CaptureRun&&) noexcept = default;
  CaptureRun& operator=(CaptureRun&&) = delete;
  // Dropping a run without stop() ends it the same way: the worker sees its stop sender vanish.
  ~CaptureRun();

  // Signals the worker and waits until it has closed both sources and queued EndOfCapture. Does
  // not wait for the forwarder, which may still be sending the final frames afterwards.
  void stop();

 private:
  std::optional<std::promise<void>> stop_;
  std::thread worker_;
};

struct StartedRun {
  StartStatus status;
  std::optional<CaptureRun> run;  // none when no source started (the worker is already joined)
};

// Starts a run delivering to `channel` and blocks until the worker reports. Thread creation
// failure ends the process.
StartedRun startRun(const CaptureSources& sources, std::shared_ptr<ByteChannel> channel, bool mic,
                    bool system);

// Ends the process after one line on standard error; for broken invariants only.
[[noreturn]] void fatal(const char* what) noexcept;

}  // namespace mirevo::audio
