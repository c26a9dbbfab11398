#pragma once

// How a capture run reaches its two sources. A platform provides one CaptureSources value; tests
// provide scripted ones.
//
// Contract for an opener: called on the run's capture worker thread; returns a running stream
// (its callbacks already delivering PcmChunks through the given sender, from any thread) or a
// failure text without the "micrófono: " / "audio del sistema: " prefix. It may block while it
// waits for the platform, bounded by the platform's own limit.

#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "audio/frame_queue.h"

namespace mirevo::audio {

// A running source. Destroying it stops the stream and releases it; once the destructor returns
// no callback of the stream runs any more.
class CaptureStream {
 public:
  virtual ~CaptureStream() = default;
};

using OpenResult = std::variant<std::unique_ptr<CaptureStream>, std::string>;
using SourceOpener = std::function<OpenResult(FrameSender frames)>;

struct CaptureSources {
  SourceOpener openMicrophone;   // chunks tagged AudioSource::Microphone
  SourceOpener openSystemAudio;  // chunks tagged AudioSource::SystemAudio
};

}  // namespace mirevo::audio
