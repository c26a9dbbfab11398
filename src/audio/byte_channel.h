#pragma once

#include <cstdint>
#include <vector>

namespace mirevo::audio {

// The native end of a one-way byte channel to a page (the `onAudio` argument of `audio_start`).
//
// Threading: send() is called from a capture run's forwarder thread only, never from a platform
// audio callback. Implementations must be thread-safe and must not block for long (they hand the
// bytes to the UI thread and return). Returns false when the page has dropped its end; the caller
// ignores the result, so frames sent after that are simply discarded.
class ByteChannel {
 public:
  virtual ~ByteChannel() = default;
  virtual bool send(std::vector<std::uint8_t> message) = 0;
};

}  // namespace mirevo::audio
