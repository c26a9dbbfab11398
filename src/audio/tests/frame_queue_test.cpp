/*
 * Checks the queue that carries capture chunks from senders to one receiver. In the first test,
 * each producer thread sends through its own copy of the sender, and a detached thread sends the
 * end-of-capture marker after joining them all. The receiver reads until that marker. The second
 * test shows that the receiver gets an empty result once every sender is destroyed, with no marker
 * sent. The third test shows that sending after the receiver is gone does not fail.
 */
#include "audio/frame_queue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace mirevo::audio {
namespace {

// Sample 0 holds the producer index and sample 1 its sequence number. Both are small integers, so
// floats hold them exactly; 20000 is well under 2^24.
PcmChunk chunkOf(AudioSource source, float producer, float sequence) {
  PcmChunk chunk(source, 16000, 2);
  chunk.samples()[0] = producer;
  chunk.samples()[1] = sequence;
  return chunk;
}

// Producers on their own threads, as the platform callbacks are: every chunk arrives once and
// each producer's chunks keep their order.
TEST(FrameQueue, ManyProducersKeepEachOrderAndLoseNothing) {
  constexpr int kProducers = 4;
  constexpr int kChunks = 20000;
  auto [sender, receiver] = makeFrameQueue();
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([p, s = sender] {
      FrameSender mine = s;
      for (int i = 0; i < kChunks; ++i) {
        mine.send(
            chunkOf(static_cast<AudioSource>(p % 2), static_cast<float>(p), static_cast<float>(i)));
      }
    });
  }
  // The end marker must come after every producer's last chunk. Otherwise the loop below would
  // stop early and the total check would fail.
  std::thread([s = std::move(sender), &producers]() mutable {
    for (auto& t : producers) t.join();
    s.sendEndOfCapture();
  }).detach();

  // next[p] is the sequence number expected next from producer p.
  std::vector<int> next(kProducers, 0);
  int total = 0;
  for (;;) {
    auto message = receiver.receive();
    ASSERT_TRUE(message.has_value());
    if (message->isEndOfCapture()) break;
    const auto samples = message->chunk().samples();
    const int p = static_cast<int>(samples[0]);
    EXPECT_EQ(static_cast<int>(message->chunk().source()), p % 2);
    ASSERT_EQ(static_cast<int>(samples[1]), next[p]) << "producer " << p;
    ++next[p];
    ++total;
  }
  EXPECT_EQ(total, kProducers * kChunks);
}

TEST(FrameQueue, ClosesWhenEverySenderIsGone) {
  auto [sender, receiver] = makeFrameQueue();
  std::thread([s = std::move(sender)]() mutable {
    // Neither handle sends end-of-capture. Only their destruction at the end of the thread closes
    // the queue.
    FrameSender copy = s;
    s.send(chunkOf(AudioSource::Microphone, 0, 1));
    // both handles go out of scope here
  }).join();
  auto first = receiver.receive();
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(first->isEndOfCapture());
  // Once the one queued chunk is drained, a closed queue yields no value rather than blocking.
  EXPECT_FALSE(receiver.receive().has_value());
}

TEST(FrameQueue, SendingAfterTheReceiverLeftIsHarmless) {
  auto queue = makeFrameQueue();
  FrameSender sender = std::move(queue.first);
  sender.send(chunkOf(AudioSource::Microphone, 0, 0));
  { FrameReceiver gone = std::move(queue.second); }
  sender.send(chunkOf(AudioSource::SystemAudio, 0, 1));
  sender.sendEndOfCapture();
}

}  // namespace
}  // namespace mirevo::audio
