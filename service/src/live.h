// One live meeting stream, independent of the network library: the WebSocket session feeds it the
// client's messages and sends whatever it passes to the client sink.
//
// Threading: `on_text` and `on_binary` are called on the connection's own strand, one at a time.
// The end of a stream (`session.end`) waits for the pipeline on a worker thread; its answer goes
// out through the client sink, which is thread-safe.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "api.h"

namespace mirevo::service {

struct LiveClose {
  int code;            // 4400–4499: the client must not reconnect
  std::string reason;  // short, for the close frame
};

class LiveConnection {
 public:
  LiveConnection(Services& services, std::string meeting_id, std::shared_ptr<LiveSink> client);
  ~LiveConnection();
  LiveConnection(const LiveConnection&) = delete;
  LiveConnection& operator=(const LiveConnection&) = delete;

  // A fatal problem gives the close to perform (after the `error` message already queued).
  std::optional<LiveClose> on_text(std::string_view text);
  void on_binary(std::string_view bytes);
  bool started() const { return session_ != nullptr; }

  std::uint64_t frames_received() const { return frames_; }
  std::uint64_t frames_dropped() const { return dropped_; }

 private:
  std::optional<LiveClose> start(const nlohmann::json& message);
  std::optional<LiveClose> refuse(int close_code, const std::string& code,
                                  const std::string& message);
  void record(int source, std::string_view pcm);

  Services& s_;
  std::string meeting_id_;
  std::string user_id_;
  std::shared_ptr<LiveSink> client_;
  std::shared_ptr<LiveSink> storing_sink_;
  std::shared_ptr<LiveSession> session_;
  bool recording_ = false;
  bool ended_ = false;
  std::FILE* audio_files_[2] = {nullptr, nullptr};
  std::uint64_t frames_ = 0;
  std::uint64_t dropped_ = 0;
};

}  // namespace mirevo::service
