/*
 * Drives the real service executable for tests: ServiceProcess forks and execs it with port 0 and
 * a data folder, sends its output to a log file beside that folder and learns the bound port from
 * the JSON listening line it logs. Http, the free request function and raw_exchange then talk to
 * that port over loopback HTTP, and Ws over WebSocket, each with its own io_context and blocking
 * calls. audio_frame builds the binary frames sent on a live socket.
 */
#include "service_client.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifndef MIREVO_SERVICE_BIN
#error "MIREVO_SERVICE_BIN must name the service executable"
#endif

namespace mirevo::service::testing {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace fs = std::filesystem;

ServiceProcess::ServiceProcess(std::map<std::string, std::string> env, std::string data_dir)
    : env_(std::move(env)), data_dir_(std::move(data_dir)) {
  if (data_dir_.empty()) {
    char pattern[] = "/tmp/mirevo-service-test-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
    data_dir_ = pattern;
    own_dir_ = true;
  }
  // Beside the data folder, not inside it: the log must outlive a restart on the same folder,
  // and a path through the folder would not resolve once the folder is gone.
  const fs::path dir = fs::absolute(data_dir_).lexically_normal();
  // For data_dir /tmp/mirevo-service-test-abc123 the log is /tmp/mirevo-service-test-abc123.log.
  log_path_ = (dir.parent_path() / (dir.filename().string() + ".log")).string();
  start();
}

ServiceProcess::~ServiceProcess() {
  stop();
  std::error_code ec;
  // A folder passed in by the caller is kept; the log is removed either way and errors are
  // ignored.
  if (own_dir_) fs::remove_all(data_dir_, ec);
  fs::remove(log_path_, ec);
}

void ServiceProcess::start() {
  // Creates the log if missing without truncating it; the size taken next lets the port scan skip
  // lines from an earlier run on the same folder, whose listening line would name a stale port.
  std::ofstream(log_path_, std::ios::app) << "";
  const auto log_size_before = fs::file_size(log_path_);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    const int fd = ::open(log_path_.c_str(), O_WRONLY | O_APPEND);
    if (fd >= 0) {
      // Both stdout and stderr go to the log, so the listening line and any crash output land
      // there.
      dup2(fd, 2);
      dup2(fd, 1);
    }
    // Fast password hashing: the cost is a setting, and tests sign up many accounts.
    setenv("MIREVO_PWHASH_OPSLIMIT", "1", 1);
    setenv("MIREVO_PWHASH_MEMLIMIT_KIB", "1024", 1);
    // Applied after the hashing defaults, so a test's env can override them.
    for (const auto& [k, v] : env_) setenv(k.c_str(), v.c_str(), 1);
    execl(MIREVO_SERVICE_BIN, MIREVO_SERVICE_BIN, "--port", "0", "--data-dir", data_dir_.c_str(),
          static_cast<char*>(nullptr));
    // Reached only when exec fails; _exit skips the atexit handlers, destructors and stdio flushes
    // inherited from the test process.
    _exit(127);
  }
  // The service logs the port it bound; sanitizer builds start slowly, so wait generously.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(log_path_);
    // Each poll rereads from the old end of the log, so a line caught half-written fails to parse,
    // is skipped, and is read whole on a later poll.
    in.seekg(static_cast<std::streamoff>(log_size_before));
    std::string line;
    while (std::getline(in, line)) {
      const auto j = nlohmann::json::parse(line, nullptr, false);
      if (j.is_object() && j.value("event", "") == "listening") {
        port_ = j.value("port", 0);
        return;
      }
    }
    int status = 0;
    // An early exit is reported with the log instead of waiting out the deadline; pid_ is reset so
    // stop does not wait on a reaped child.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("the service exited at start:\n" + log());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("the service did not start:\n" + log());
}

int ServiceProcess::stop() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  // Shell-style status: the exit code, or 128 plus the signal, e.g. 143 when SIGTERM killed it.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string ServiceProcess::log() const {
  std::ifstream in(log_path_);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

nlohmann::json Reply::json() const {
  // Parses without throwing; a body that is not JSON gives a discarded value.
  return nlohmann::json::parse(body, nullptr, false);
}

struct Http::Impl {
  net::io_context ioc;
  // Empty until the first request and again after a reply that closes the connection, so the next
  // request reconnects.
  std::optional<beast::tcp_stream> stream;
  beast::flat_buffer buffer;
  int port = 0;
  void connect() {
    stream.emplace(ioc);
    stream->connect(
        tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
  }
};

Http::Http(int port) : impl_(std::make_unique<Impl>()) {
  impl_->port = port;
}
Http::~Http() = default;

Reply Http::request(const std::string& method, const std::string& target, const std::string& body,
                    const Headers& headers) {
  if (!impl_->stream) impl_->connect();
  http::request<http::string_body> req{http::string_to_verb(method), target, 11};
  req.set(http::field::host, "127.0.0.1");
  bool has_type = false;
  for (const auto& [k, v] : headers) {
    req.set(k, v);
    has_type = has_type || beast::iequals(k, "content-type");
  }
  // Header names match case-insensitively, so a caller's Content-Type replaces the JSON default.
  if (!has_type) req.set(http::field::content_type, "application/json");
  req.body() = body;
  req.prepare_payload();
  http::write(*impl_->stream, req);
  http::response_parser<http::string_body> parser;
  // 1 GiB, above Beast's default response body limit.
  parser.body_limit(1ull << 30);
  http::read(*impl_->stream, impl_->buffer, parser);
  auto res = parser.release();
  Reply reply;
  reply.status = static_cast<int>(res.result_int());
  reply.body = std::move(res.body());
  for (const auto& f : res) {
    std::string name(f.name_string());
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Names are lower-cased; when a header repeats, the last value wins.
    reply.headers[name] = std::string(f.value());
  }
  if (!res.keep_alive()) {
    impl_->stream.reset();
    // Leftover bytes from the closed connection must not be parsed as the start of the next reply.
    impl_->buffer.clear();
  }
  return reply;
}

Reply request(int port, const std::string& method, const std::string& target,
              const std::string& body, const Headers& headers) {
  Http http(port);
  return http.request(method, target, body, headers);
}

std::string raw_exchange(int port, const std::string& bytes, std::chrono::milliseconds timeout) {
  net::io_context ioc;
  tcp::socket socket(ioc);
  socket.connect(
      tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
  net::write(socket, net::buffer(bytes));
  std::string out;
  std::array<char, 4096> chunk{};
  std::function<void()> read_more = [&] {
    socket.async_read_some(net::buffer(chunk), [&](beast::error_code ec, std::size_t n) {
      out.append(chunk.data(), n);
      // Reads chain until an error, which includes the server closing; run_for bounds the whole
      // exchange, so a server that keeps the connection open is cut off at the timeout.
      if (!ec) read_more();
    });
  };
  read_more();
  ioc.run_for(timeout);
  return out;
}

struct Ws::Impl {
  net::io_context ioc;
  websocket::stream<beast::tcp_stream> ws{ioc};
  beast::flat_buffer buffer;
};

Ws::Ws(int port, const std::string& path, const Headers& headers)
    : impl_(std::make_unique<Impl>()) {
  beast::get_lowest_layer(impl_->ws).connect(
      tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
  // The decorator adds the caller's headers to the upgrade request.
  impl_->ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
    for (const auto& [k, v] : headers) req.set(k, v);
  }));
  impl_->ws.read_message_max(64 << 20);
  impl_->ws.handshake("127.0.0.1:" + std::to_string(port), path);
}

Ws::~Ws() {
  beast::error_code ec;
  // Closes the TCP socket directly, without a WebSocket close handshake; close() sends one.
  beast::get_lowest_layer(impl_->ws).socket().close(ec);
}

void Ws::send_text(const std::string& text) {
  // Each write sets the message type first, since the stream keeps the last one set.
  impl_->ws.text(true);
  impl_->ws.write(net::buffer(text));
}

void Ws::send_binary(const std::string& bytes) {
  impl_->ws.binary(true);
  impl_->ws.write(net::buffer(bytes));
}

std::optional<WsMessage> Ws::read(std::chrono::milliseconds timeout) {
  timed_out_ = false;
  bool done = false;
  beast::error_code result;
  impl_->buffer.consume(impl_->buffer.size());
  impl_->ws.async_read(impl_->buffer, [&](beast::error_code ec, std::size_t) {
    done = true;
    result = ec;
  });
  // run_for leaves the context stopped, so each read restarts it.
  impl_->ioc.restart();
  impl_->ioc.run_for(timeout);
  if (!done) {
    timed_out_ = true;
    // The cancelled read must still run its handler, which writes to locals of this call, before
    // returning.
    beast::get_lowest_layer(impl_->ws).cancel();
    impl_->ioc.restart();
    impl_->ioc.run();
    return std::nullopt;
  }
  if (result) {
    // For a peer close these record the code and reason from its close frame.
    close_code_ = impl_->ws.reason().code;
    close_reason_ = std::string(impl_->ws.reason().reason.c_str());
    return std::nullopt;
  }
  WsMessage m;
  m.text = impl_->ws.got_text();
  m.data = beast::buffers_to_string(impl_->buffer.data());
  return m;
}

std::optional<nlohmann::json> Ws::read_type(const std::string& type,
                                            std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // One deadline for the whole search; each read gets only what remains, so skipped messages use
  // up the timeout.
  while (std::chrono::steady_clock::now() < deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    auto m = read(left);
    if (!m) return std::nullopt;
    // Binary frames, and text that is not a JSON object of the wanted type, are skipped.
    if (!m->text) continue;
    auto j = m->json();
    if (j.is_object() && j.value("type", "") == type) return j;
  }
  return std::nullopt;
}

void Ws::close() {
  beast::error_code ec;
  impl_->ws.close(websocket::close_code::normal, ec);
}

std::string audio_frame(std::uint8_t source, std::uint32_t at_ms,
                        const std::vector<std::int16_t>& samples) {
  std::string frame;
  frame.push_back(static_cast<char>(source));
  // Timestamp as four little-endian bytes, e.g. 1000 ms gives E8 03 00 00.
  for (int i = 0; i < 4; ++i) frame.push_back(static_cast<char>((at_ms >> (8 * i)) & 0xFF));
  for (const auto s : samples) {
    // Samples go out as two's-complement little-endian pairs, e.g. -2 gives FE FF; a frame is 5 +
    // 2 × samples bytes.
    const auto u = static_cast<std::uint16_t>(s);
    frame.push_back(static_cast<char>(u & 0xFF));
    frame.push_back(static_cast<char>(u >> 8));
  }
  return frame;
}

}  // namespace mirevo::service::testing
