#pragma once

// The frame queue of a capture run: many producers (the platform audio callbacks and the capture
// worker), one consumer (the frame forwarder), unbounded, first in first out.
//
// Threading contract:
// - FrameSender::send never blocks and never takes a lock: one atomic exchange to link the
//   message, one atomic increment to wake the consumer (a futex wake only when it sleeps). It is
//   safe from real-time audio threads. Sending after the receiver is gone frees the message.
// - A PcmChunk is one allocation holding both the queue link and the samples, so a callback that
//   fills one chunk allocates exactly once.
// - FrameReceiver::receive is called from one thread only and blocks until a message arrives or
//   every sender is gone.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "audio/pcm.h"

namespace mirevo::audio {

namespace detail {
struct FrameQueue;
struct FrameNode;
struct NodeDeleter {
  void operator()(FrameNode* node) const noexcept;
};
using NodePtr = std::unique_ptr<FrameNode, NodeDeleter>;
}  // namespace detail

// One callback's worth of mono audio of one source, at the source's own rate.
class PcmChunk {
 public:
  // Samples are left uninitialised for the producer to fill in place.
  PcmChunk(AudioSource source, std::uint32_t sampleRate_hz, std::size_t samples);

  std::span<float> samples() noexcept;
  // Keeps only the first `samples` samples (no reallocation); for a producer that filled less
  // than it allocated.
  void shrink(std::size_t samples) noexcept;
  std::span<const float> samples() const noexcept;
  std::uint32_t sampleRate() const noexcept;
  AudioSource source() const noexcept;

 private:
  friend class FrameSender;
  friend class FrameMessage;
  explicit PcmChunk(detail::NodePtr node) : node_(std::move(node)) {}
  detail::NodePtr node_;
};

// What the forwarder takes off the queue: a chunk or the run's end marker.
class FrameMessage {
 public:
  bool isEndOfCapture() const noexcept;
  // Only when !isEndOfCapture().
  const PcmChunk& chunk() const noexcept { return chunk_; }

 private:
  friend class FrameReceiver;
  explicit FrameMessage(detail::NodePtr node) : chunk_(std::move(node)) {}
  PcmChunk chunk_;
};

class FrameSender {
 public:
  FrameSender(const FrameSender& other) noexcept;
  FrameSender(FrameSender&& other) noexcept;
  FrameSender& operator=(FrameSender other) noexcept;
  ~FrameSender();

  // Never blocks; a message sent after the receiver is gone is dropped.
  void send(PcmChunk chunk) noexcept;
  // The `EndOfCapture` marker: the last message the capture worker queues.
  void sendEndOfCapture();

 private:
  friend std::pair<FrameSender, class FrameReceiver> makeFrameQueue();
  explicit FrameSender(std::shared_ptr<detail::FrameQueue> queue) noexcept;
  void push(detail::NodePtr node) noexcept;
  std::shared_ptr<detail::FrameQueue> queue_;
};

class FrameReceiver {
 public:
  FrameReceiver(FrameReceiver&&) noexcept = default;
  FrameReceiver& operator=(FrameReceiver&&) noexcept = default;
  ~FrameReceiver();

  // Blocks until the next message; nullopt once the queue is empty and every sender is gone
  // (the queue is closed).
  std::optional<FrameMessage> receive();

 private:
  friend std::pair<FrameSender, FrameReceiver> makeFrameQueue();
  explicit FrameReceiver(std::shared_ptr<detail::FrameQueue> queue) noexcept
      : queue_(std::move(queue)) {}
  std::shared_ptr<detail::FrameQueue> queue_;
};

std::pair<FrameSender, FrameReceiver> makeFrameQueue();

}  // namespace mirevo::audio
