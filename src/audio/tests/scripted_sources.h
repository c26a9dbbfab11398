#pragma once

// Test doubles for the capture engine: scripted sources whose chunks the test sends from any
// thread, and a channel that records every frame.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/byte_channel.h"
#include "audio/capture_sources.h"

namespace mirevo::audio::testing {

using namespace std::chrono_literals;
inline constexpr auto kPatience = 20s;  // generous: the machine may be loaded

// Shared log of what the sources did, in order ("open mic", "close system", …).
struct EventLog {
  std::mutex m;
  std::vector<std::string> events;
  void add(std::string e) {
    std::lock_guard g(m);
    events.push_back(std::move(e));
  }
  std::vector<std::string> snapshot() {
    std::lock_guard g(m);
    return events;
  }
};

// One scripted source: fails with `failure` when set, otherwise runs until the worker drops it.
// While running, an optional feeder thread sends `feedChunk` samples of `feedRate` continuously.
class ScriptedSource {
 public:
  ScriptedSource(AudioSource source, std::string name, std::shared_ptr<EventLog> log)
      : source_(source), name_(std::move(name)), log_(std::move(log)) {}

  std::optional<std::string> failure;
  std::uint32_t feedRate_hz = 0;  // 0: no feeder thread
  std::size_t feedChunk = 160;
  float feedValue = 0.25f;

  SourceOpener opener() {
    return [this](FrameSender frames) -> OpenResult {
      log_->add("open " + name_);
      if (failure) return *failure;
      {
        std::lock_guard g(m_);
        sender_.emplace(std::move(frames));
        running_ = true;
      }
      return std::make_unique<Stream>(*this);
    };
  }

  // Sends one chunk now, from the calling thread; false when the source is not running.
  bool send(std::uint32_t rate_hz, std::vector<float> samples) {
    std::lock_guard g(m_);
    if (!sender_) return false;
    PcmChunk chunk(source_, rate_hz, samples.size());
    std::copy(samples.begin(), samples.end(), chunk.samples().begin());
    sender_->send(std::move(chunk));
    return true;
  }
  bool running() {
    std::lock_guard g(m_);
    return running_;
  }

 private:
  class Stream final : public CaptureStream {
   public:
    explicit Stream(ScriptedSource& s) : s_(s) {
      if (s_.feedRate_hz != 0) feeder_ = std::thread([this] { feed(); });
    }
    ~Stream() override {
      stop_ = true;
      if (feeder_.joinable()) feeder_.join();
      std::lock_guard g(s_.m_);
      s_.sender_.reset();
      s_.running_ = false;
      s_.log_->add("close " + s_.name_);
    }

   private:
    void feed() {
      while (!stop_) {
        s_.send(s_.feedRate_hz, std::vector<float>(s_.feedChunk, s_.feedValue));
        std::this_thread::sleep_for(1ms);
      }
    }
    ScriptedSource& s_;
    std::atomic<bool> stop_{false};
    std::thread feeder_;
  };

  AudioSource source_;
  std::string name_;
  std::shared_ptr<EventLog> log_;
  std::mutex m_;
  std::optional<FrameSender> sender_;
  bool running_ = false;
};

struct ScriptedSources {
  std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
  ScriptedSource mic{AudioSource::Microphone, "mic", log};
  ScriptedSource system{AudioSource::SystemAudio, "system", log};
  CaptureSources sources() { return {mic.opener(), system.opener()}; }
};

// Frames as the page would receive them. The channel object itself belongs to the run; the test
// keeps this record, which also tells when the forwarder has let go of the channel.
struct FrameRecord {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::vector<std::uint8_t>> frames;
  bool released = false;  // the forwarder dropped the channel: it has ended

  template <class Pred>
  bool waitFor(Pred pred) {
    std::unique_lock l(m);
    return cv.wait_for(l, kPatience, [&] { return pred(*this); });
  }
  bool waitReleased() {
    return waitFor([](FrameRecord& r) { return r.released; });
  }
  std::vector<std::vector<std::uint8_t>> snapshot() {
    std::lock_guard g(m);
    return frames;
  }
};

class RecordingChannel final : public ByteChannel {
 public:
  explicit RecordingChannel(std::shared_ptr<FrameRecord> record, bool accept = true)
      : record_(std::move(record)), accept_(accept) {}
  ~RecordingChannel() override {
    std::lock_guard g(record_->m);
    record_->released = true;
    record_->cv.notify_all();
  }
  bool send(std::vector<std::uint8_t> message) override {
    std::lock_guard g(record_->m);
    if (accept_) record_->frames.push_back(std::move(message));
    record_->cv.notify_all();
    return accept_;
  }

 private:
  std::shared_ptr<FrameRecord> record_;
  bool accept_;
};

inline std::pair<std::shared_ptr<ByteChannel>, std::shared_ptr<FrameRecord>> recordingChannel() {
  auto record = std::make_shared<FrameRecord>();
  return {std::make_shared<RecordingChannel>(record), record};
}

inline std::size_t sampleCount(const std::vector<std::uint8_t>& frame) {
  return (frame.size() - 1) / 2;
}

inline std::int16_t sampleAt(const std::vector<std::uint8_t>& frame, std::size_t i) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(frame[1 + 2 * i]) |
                                   static_cast<std::uint16_t>(frame[2 + 2 * i]) << 8);
}

}  // namespace mirevo::audio::testing
