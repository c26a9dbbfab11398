// Test and benchmark support: starts the real service as a child process on a free port with a
// private data folder, and talks to it over real HTTP and WebSocket.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace mirevo::service::testing {

class ServiceProcess {
 public:
  // `env`: extra MIREVO_… settings. An empty `data_dir` makes a fresh temporary one (removed at
  // destruction).
  explicit ServiceProcess(std::map<std::string, std::string> env = {}, std::string data_dir = {});
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  void start();
  // SIGTERM and wait; returns the exit status.
  int stop();
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::string& data_dir() const { return data_dir_; }
  std::string log() const;

 private:
  std::map<std::string, std::string> env_;
  std::string data_dir_;
  bool own_dir_ = false;
  std::string log_path_;
  pid_t pid_ = -1;
  int port_ = 0;
};

struct Reply {
  int status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // lower-case names
  nlohmann::json json() const;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// One keep-alive HTTP/1.1 connection.
class Http {
 public:
  explicit Http(int port);
  ~Http();
  Reply request(const std::string& method, const std::string& target, const std::string& body = {},
                const Headers& headers = {});

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A request on a fresh connection.
Reply request(int port, const std::string& method, const std::string& target,
              const std::string& body = {}, const Headers& headers = {});

// Raw bytes on a fresh connection; returns everything the server sent until it closed or the
// time ran out.
std::string raw_exchange(int port, const std::string& bytes,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10));

struct WsMessage {
  bool text = true;
  std::string data;
  nlohmann::json json() const { return nlohmann::json::parse(data, nullptr, false); }
};

class Ws {
 public:
  Ws(int port, const std::string& path, const Headers& headers = {});
  ~Ws();
  void send_text(const std::string& text);
  void send_json(const nlohmann::json& message) { send_text(message.dump()); }
  void send_binary(const std::string& bytes);
  // Next message, or nothing when the socket closed (then `close_code` tells why) or the time ran
  // out (then `timed_out` is true).
  std::optional<WsMessage> read(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Reads until a text message of this type arrives (others are skipped).
  std::optional<nlohmann::json> read_type(
      const std::string& type, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  int close_code() const { return close_code_; }
  std::string close_reason() const { return close_reason_; }
  bool timed_out() const { return timed_out_; }
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int close_code_ = 0;
  std::string close_reason_;
  bool timed_out_ = false;
};

// One binary live frame: source byte, little-endian timestamp, samples.
std::string audio_frame(std::uint8_t source, std::uint32_t at_ms,
                        const std::vector<std::int16_t>& samples);

}  // namespace mirevo::service::testing
