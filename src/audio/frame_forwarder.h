#pragma once

// The frame forwarder of a capture run: converts each source's mono float chunks to 16000 Hz
// signed 16-bit samples and sends them to the run's channel in 1600-sample frames.
//
// Threading: a FrameForwarder belongs to one thread (the run's forwarding thread, or a test);
// it allocates one byte vector per frame sent and never blocks except inside ByteChannel::send.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "audio/byte_channel.h"
#include "audio/frame_queue.h"
#include "audio/pcm.h"

namespace mirevo::audio {

// Rate conversion state of one source. Three methods, chosen by ratio = input rate ÷ 16000:
// pass-through at 16000 Hz, a box average when down-sampling (its running sum and count carry
// across chunk borders), linear interpolation from the previous input when up-sampling.
struct SourceResampler {
  bool initialised = false;
  std::vector<std::int16_t> pending;  // converted samples not yet sent
  double ratio = 0.0;
  double position = 0.0;
  float sum = 0.0f;
  std::uint32_t count = 0;
  float last = 0.0f;
  std::uint32_t inputRate_hz = 0;

  // Sets the state up for a new input rate; pending samples of the old rate are discarded.
  void reset(std::uint32_t rate_hz);
  // Appends the converted samples to pending.
  void convert(std::span<const float> samples);
};

class FrameForwarder {
 public:
  // A null channel discards every frame.
  explicit FrameForwarder(std::shared_ptr<ByteChannel> channel) : channel_(std::move(channel)) {}

  // Converts one chunk and sends every full frame it completes. A chunk whose rate differs from
  // the source's current rate restarts that source's conversion. A chunk claiming 0 Hz is
  // dropped: it carries no timing, and no source produces one.
  void push(AudioSource source, std::uint32_t rate_hz, std::span<const float> samples);
  // Sends the remainders as short frames, microphone first; never sends an empty frame.
  void flush();

  const SourceResampler& state(AudioSource source) const {
    return states_[static_cast<std::size_t>(source)];
  }

 private:
  void send(AudioSource source, std::span<const std::int16_t> samples);

  std::shared_ptr<ByteChannel> channel_;
  std::array<SourceResampler, 2> states_;
};

// Body of the run's forwarding thread: forwards chunks in queue order until `EndOfCapture` or
// until the queue closes, then flushes. Send failures (page gone) are ignored.
void runFrameForwarder(FrameReceiver frames, std::shared_ptr<ByteChannel> channel);

}  // namespace mirevo::audio
