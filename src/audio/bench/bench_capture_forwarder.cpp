// Forwarder throughput for one source at the rates devices deliver, and the allocations a
// producer callback makes. Figures: samples per second, multiple of real time (x_realtime:
// seconds of audio converted per second of processor time) and allocs_per_callback.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <numbers>
#include <vector>

#include "audio/frame_forwarder.h"
#include "audio/frame_queue.h"
#include "audio/pcm.h"

namespace {
std::atomic<std::size_t> allocations{0};
}  // namespace

// The counting operator new below pairs malloc with free; GCC sees only the library's inlined
// `delete` calls and warns about a mismatch that is not there.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

using namespace mirevo::audio;

class CountingChannel final : public mirevo::audio::ByteChannel {
 public:
  bool send(std::vector<std::uint8_t> message) override {
    bytes += message.size();
    return true;
  }
  std::size_t bytes = 0;
};

std::vector<float> tone(std::size_t n, double rate) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440.0 * i / rate));
  }
  return out;
}

// 10 ms chunks, as a device callback hands them over.
void BM_Forwarder(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  const std::size_t chunk = rate / 100;
  const auto input = tone(chunk * 100, rate);  // one second, cycled
  auto channel = std::make_shared<CountingChannel>();
  FrameForwarder forwarder(channel);
  std::size_t offset = 0;
  for (auto _ : state) {
    forwarder.push(AudioSource::Microphone, rate, std::span(input).subspan(offset, chunk));
    offset = (offset + chunk) % input.size();
  }
  const double samples = static_cast<double>(state.iterations()) * static_cast<double>(chunk);
  state.SetItemsProcessed(static_cast<std::int64_t>(samples));
  state.counters["x_realtime"] = benchmark::Counter(samples / rate, benchmark::Counter::kIsRate);
  benchmark::DoNotOptimize(channel->bytes);
}
BENCHMARK(BM_Forwarder)->Arg(48000)->Arg(44100)->Arg(8000)->Arg(16000);

// What a device callback does: mix an interleaved buffer to mono straight into a new chunk and
// queue it. The queue is drained outside the counted region.
void BM_ProducerCallback(benchmark::State& state) {
  const unsigned channels = static_cast<unsigned>(state.range(0));
  const std::size_t frames = 512;
  const auto interleaved = tone(frames * channels, 48000);
  auto [sender, receiver] = makeFrameQueue();
  std::size_t counted = 0;
  std::size_t callbacks = 0;
  for (auto _ : state) {
    const std::size_t before = allocations.load(std::memory_order_relaxed);
    PcmChunk chunk(AudioSource::Microphone, 48000, monoLength(interleaved.size(), channels));
    mixInterleaved(interleaved, channels, chunk.samples());
    sender.send(std::move(chunk));
    counted += allocations.load(std::memory_order_relaxed) - before;
    if (++callbacks % 256 == 0) {
      state.PauseTiming();
      for (int i = 0; i < 256; ++i) benchmark::DoNotOptimize(receiver.receive());
      state.ResumeTiming();
    }
  }
  state.counters["allocs_per_callback"] =
      static_cast<double>(counted) / static_cast<double>(callbacks);
  state.SetItemsProcessed(static_cast<std::int64_t>(callbacks * frames));
}
BENCHMARK(BM_ProducerCallback)->Arg(1)->Arg(2);

}  // namespace

BENCHMARK_MAIN();
