#pragma once

// Blocking layer over libpulse's asynchronous API: one threaded main loop and one context per
// capture stream, each wait bounded by the operation limit. Failures are Spanish texts.
//
// Threading: the methods are called from the capture worker thread; they take the main-loop
// lock themselves. Record callbacks run on the main loop's own thread.

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "audio/frame_queue.h"

namespace mirevo::audio::pulse {

// Seconds each server operation may take; 0 = no limit. Reads MIREVO_SOUND_SERVER_TIMEOUT_S.
unsigned operationLimit_s();
unsigned parseOperationLimit(const char* text);

struct ServerDefaults {
  std::string sink;    // empty when the server has no default sink
  std::string source;  // empty when the server has no default source
};

struct SourceFacts {
  pa_sample_spec spec{};
  pa_channel_map map{};
  bool isMonitor = false;
};

class Connection {
 public:
  // Connects to `server` (empty = libpulse's default); never spawns a server.
  static std::variant<std::unique_ptr<Connection>, std::string> open(const std::string& server);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  std::variant<ServerDefaults, std::string> defaults();
  // nullopt when no source of that name exists.
  std::variant<std::optional<SourceFacts>, std::string> source(const std::string& name);
  // The monitor source of a sink; nullopt when the sink does not exist.
  std::variant<std::optional<std::string>, std::string> monitorOf(const std::string& sink);

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }

  // With the main-loop lock held: waits until done() or the limit. False on time-out.
  template <class Done>
  bool waitLocked(Done done);
  // With the lock held: waits for an operation, cancelling it at the limit. Consumes `op`.
  bool awaitLocked(pa_operation* op);
  std::string timeoutText() const;
  std::string lastError() const;  // libpulse's description of the context's last error

 private:
  Connection() = default;
  bool waitLockedImpl(bool (*done)(void*), void* arg);

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  unsigned limit_s_ = 30;
};

template <class Done>
bool Connection::waitLocked(Done done) {
  return waitLockedImpl([](void* arg) { return (*static_cast<Done*>(arg))(); }, &done);
}

// A running record stream that converts each fragment to one mono PcmChunk.
class RecordStream {
 public:
  // `label` prefixes run-time errors on standard error ("micrófono", "audio del sistema").
  static std::variant<std::unique_ptr<RecordStream>, std::string> open(
      std::unique_ptr<Connection> connection, const std::string& device, const pa_sample_spec& spec,
      const pa_channel_map* map, AudioSource source, const char* label, FrameSender frames);
  // Stops the stream; no callback runs after it returns.
  ~RecordStream();

 private:
  RecordStream(std::unique_ptr<Connection> connection, AudioSource source, const char* label,
               FrameSender frames);
  static void onRead(pa_stream* stream, std::size_t bytes, void* self);
  // Sends what the server has delivered as one chunk, when it holds at least batchBytes_ (or
  // anything at all when `everything`). Main-loop lock held.
  void drain(bool everything);
  static void onState(pa_stream* stream, void* self);
  static void onContextState(pa_context* context, void* self);

  std::unique_ptr<Connection> connection_;
  pa_stream* stream_ = nullptr;
  AudioSource source_;
  const char* label_;
  FrameSender frames_;
  bool running_ = false;  // main-loop lock
  std::size_t batchBytes_ = 0;
};

// Mixes one interleaved fragment in the given spec to mono floats in `out` (which must hold
// bytes ÷ sample size values) and returns how many it wrote; fragments in any format but 32-bit
// float and signed 16-bit yield nothing.
std::size_t mixFragment(const pa_sample_spec& spec, const void* data, std::size_t bytes,
                        std::span<float> out);

}  // namespace mirevo::audio::pulse
