#include "audio/frame_queue.h"

#include <atomic>
#include <new>

namespace mirevo::audio {
namespace detail {

// Header of one queue message; a chunk's samples follow it in the same allocation.
struct FrameNode {
  std::atomic<FrameNode*> next{nullptr};
  bool endOfCapture = false;
  AudioSource source = AudioSource::Microphone;
  std::uint32_t sampleRate_hz = 0;
  std::size_t count = 0;

  float* samples() noexcept { return reinterpret_cast<float*>(this + 1); }
};
static_assert(sizeof(FrameNode) % alignof(float) == 0);

FrameNode* allocateNode(std::size_t samples) {
  void* raw = ::operator new(sizeof(FrameNode) + samples * sizeof(float));
  auto* node = new (raw) FrameNode;
  node->count = samples;
  return node;
}

void NodeDeleter::operator()(FrameNode* node) const noexcept {
  node->~FrameNode();
  ::operator delete(node);
}

// Intrusive multi-producer single-consumer queue after Dmitry Vyukov's design: producers
// exchange the head and then link the previous node, so a push is wait-free. The consumer may
// briefly see a producer half-way (head moved, link not yet stored); it then waits for the
// wake-up that the producer sends only after linking.
struct FrameQueue {
  std::atomic<FrameNode*> head;
  FrameNode* tail;  // consumer only
  FrameNode stub;
  std::atomic<std::uint32_t> wakeups{0};
  std::atomic<std::uint32_t> senders{0};
  std::atomic<bool> receiverGone{false};

  FrameQueue() : head(&stub), tail(&stub) {}

  ~FrameQueue() {
    // Messages sent after the receiver left; nobody else holds the queue now.
    for (FrameNode* n = tail; n != nullptr;) {
      FrameNode* next = n->next.load(std::memory_order_relaxed);
      if (n != &stub) NodeDeleter{}(n);
      n = next;
    }
  }

  void link(FrameNode* node) noexcept {
    node->next.store(nullptr, std::memory_order_relaxed);
    FrameNode* prev = head.exchange(node, std::memory_order_acq_rel);
    prev->next.store(node, std::memory_order_release);
  }

  void wake() noexcept {
    // seq_cst pairs with the waiter registration inside atomic::wait, so a wake-up is never lost.
    wakeups.fetch_add(1);
    wakeups.notify_one();
  }

  FrameNode* pop() noexcept {
    FrameNode* t = tail;
    FrameNode* next = t->next.load(std::memory_order_acquire);
    if (t == &stub) {
      if (next == nullptr) return nullptr;
      tail = next;
      t = next;
      next = next->next.load(std::memory_order_acquire);
    }
    if (next != nullptr) {
      tail = next;
      return t;
    }
    if (t != head.load(std::memory_order_acquire)) return nullptr;  // a producer is mid-push
    link(&stub);
    next = t->next.load(std::memory_order_acquire);
    if (next != nullptr) {
      tail = next;
      return t;
    }
    return nullptr;
  }
};

}  // namespace detail

using detail::FrameNode;
using detail::NodeDeleter;
using detail::NodePtr;

PcmChunk::PcmChunk(AudioSource source, std::uint32_t sampleRate_hz, std::size_t samples)
    : node_(detail::allocateNode(samples)) {
  node_->source = source;
  node_->sampleRate_hz = sampleRate_hz;
}

std::span<float> PcmChunk::samples() noexcept {
  return {node_->samples(), node_->count};
}
std::span<const float> PcmChunk::samples() const noexcept {
  return {node_->samples(), node_->count};
}
void PcmChunk::shrink(std::size_t samples) noexcept {
  if (samples < node_->count) node_->count = samples;
}
std::uint32_t PcmChunk::sampleRate() const noexcept {
  return node_->sampleRate_hz;
}
AudioSource PcmChunk::source() const noexcept {
  return node_->source;
}

bool FrameMessage::isEndOfCapture() const noexcept {
  return chunk_.node_->endOfCapture;
}

FrameSender::FrameSender(std::shared_ptr<detail::FrameQueue> queue) noexcept
    : queue_(std::move(queue)) {
  queue_->senders.fetch_add(1);
}

FrameSender::FrameSender(const FrameSender& other) noexcept : FrameSender(other.queue_) {}

FrameSender::FrameSender(FrameSender&& other) noexcept : queue_(std::move(other.queue_)) {}

FrameSender& FrameSender::operator=(FrameSender other) noexcept {
  std::swap(queue_, other.queue_);
  return *this;
}

FrameSender::~FrameSender() {
  if (queue_ && queue_->senders.fetch_sub(1) == 1) queue_->wake();  // closed
}

void FrameSender::push(NodePtr node) noexcept {
  if (queue_->receiverGone.load(std::memory_order_acquire)) return;  // node freed here
  queue_->link(node.release());
  queue_->wake();
}

void FrameSender::send(PcmChunk chunk) noexcept {
  push(std::move(chunk.node_));
}

void FrameSender::sendEndOfCapture() {
  NodePtr node(detail::allocateNode(0));
  node->endOfCapture = true;
  push(std::move(node));
}

FrameReceiver::~FrameReceiver() {
  if (!queue_) return;
  queue_->receiverGone.store(true, std::memory_order_release);
  while (FrameNode* n = queue_->pop()) NodeDeleter{}(n);
}

std::optional<FrameMessage> FrameReceiver::receive() {
  detail::FrameQueue& q = *queue_;
  for (;;) {
    const std::uint32_t seen = q.wakeups.load();
    // Read before popping: if every sender was gone before an empty pop, nothing can follow.
    const bool closed = q.senders.load() == 0;
    if (FrameNode* n = q.pop()) return FrameMessage(NodePtr(n));
    if (closed) return std::nullopt;
    q.wakeups.wait(seen);
  }
}

std::pair<FrameSender, FrameReceiver> makeFrameQueue() {
  auto queue = std::make_shared<detail::FrameQueue>();
  FrameReceiver receiver(queue);
  return {FrameSender(std::move(queue)), std::move(receiver)};
}

}  // namespace mirevo::audio
