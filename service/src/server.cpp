/*
 * Runs the local HTTP and WebSocket server on Boost.Beast. A Listener accepts connections, each on
 * its own strand, and hands each one to an HttpSession. The session reads the header first, then
 * picks a body parser by route. WebSocket upgrades for a live meeting move the stream into a
 * WsSession, which feeds frames to a LiveConnection and writes its messages back through a bounded
 * queue. Answer requests become chunked event streams fed from worker threads. Long requests and
 * finished uploads also run on the worker pool and post their reply back to the session's strand.
 * run_server owns the io_context, its threads and signal handling.
 */
#include "server.h"

#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <deque>
#include <filesystem>
#include <thread>

#include "live.h"
#include "log.h"

namespace mirevo::service {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// 16 KiB, that is 16384 bytes; a longer header makes async_read_header fail, and on_header then
// drops the connection without a reply.
constexpr std::size_t kHeaderLimit = 16 * 1024;
constexpr std::size_t kLiveQueueSoftLimit = 512;   // beyond it, partial transcripts are dropped
constexpr std::size_t kLiveQueueHardLimit = 4096;  // beyond it, the client is disconnected
// Once this many chunks wait, push_chunk drops further events but still accepts the empty end
// marker, so the stream can always terminate.
constexpr std::size_t kAnswerQueueLimit = 4096;

// Lives on run_server's stack and is held by reference in every session, so it must outlive all
// handlers and worker tasks; run_server returns only after the io threads join and the workers
// shut down.
struct Shared {
  Services& services;
  Api& api;
  std::string tmp_dir;
};

// Exact string match against the configured list; an empty list refuses every origin.
bool origin_allowed(const Config& config, std::string_view origin) {
  for (const auto& o : config.cors_origins) {
    if (o == origin) return true;
  }
  return false;
}

// Only header-name characters may be echoed back.
std::string sanitized_header_list(std::string_view requested) {
  // Drops anything else, CR and LF included; for example "X-Key\r\n, Foo" becomes "X-Key, Foo".
  std::string out;
  for (const char c : requested) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ',' ||
        c == ' ') {
      out += c;
    }
  }
  return out;
}

// Sets nothing unless the origin is non-empty and listed, so replies to other origins carry no
// CORS headers at all.
template <typename Fields>
void add_cors(const Config& config, const std::string& origin, Fields& fields) {
  if (origin.empty() || !origin_allowed(config, origin)) return;
  fields.set(http::field::access_control_allow_origin, origin);
  fields.set(http::field::vary, "Origin");
  fields.set(http::field::access_control_expose_headers, "Content-Type");
}

// Splits the target at the first '?'. The part before it is URL-decoded as the path; the rest is
// parsed as form fields. For example "/a%20b?x=1" gives path "/a b" and query x=1.
HttpRequest to_request(const http::request_header<>& h, std::string body) {
  HttpRequest r;
  r.method = std::string(h.method_string());
  const std::string target(h.target());
  const auto q = target.find('?');
  r.path = url_decode(target.substr(0, q), false);
  if (q != std::string::npos) r.query = parse_form(std::string_view(target).substr(q + 1));
  r.body = std::move(body);
  r.content_type = std::string(h[http::field::content_type]);
  r.authorization = std::string(h[http::field::authorization]);
  r.origin = std::string(h[http::field::origin]);
  return r;
}

// ----------------------------------------------------------------------------------------------
// WebSocket session: one live meeting stream.

class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  // start_timer_ takes ws_'s executor, the connection's strand. This works because ws_ is declared
  // before start_timer_ and is therefore already built.
  WsSession(Shared& shared, beast::tcp_stream&& stream, std::string meeting_id)
      : shared_(shared),
        ws_(std::move(stream)),
        meeting_id_(std::move(meeting_id)),
        start_timer_(ws_.get_executor()) {}

  // Holds only a weak pointer so that the LiveConnection, owned by the session, does not keep the
  // session alive; messages sent after the session is gone are dropped.
  class Sink final : public LiveSink {
   public:
    explicit Sink(std::weak_ptr<WsSession> session) : session_(std::move(session)) {}
    void send(nlohmann::json message) override {
      if (auto s = session_.lock()) s->queue(std::move(message));
    }

   private:
    std::weak_ptr<WsSession> session_;
  };

  // Applies Beast's suggested server timeouts and caps incoming messages at 1 << 20 = 1048576
  // bytes. It then accepts with the upgrade request that HttpSession already parsed.
  void run(http::request<http::empty_body> request) {
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "mirevo-service"); }));
    ws_.read_message_max(1 << 20);
    ws_.async_accept(request, beast::bind_front_handler(&WsSession::on_accept, shared_from_this()));
  }

  // May be called from any thread. The JSON is serialized here, with invalid UTF-8 replaced rather
  // than thrown on, and partial transcripts are tagged droppable. The queue itself is touched only
  // on the strand.
  void queue(nlohmann::json message) {
    std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const bool droppable = message.value("type", "") == "transcript.partial";
    net::post(ws_.get_executor(), [self = shared_from_this(), text = std::move(text), droppable] {
      self->enqueue(std::move(text), droppable);
    });
  }

 private:
  // On a failed handshake, no handler holds the session any more, so it is destroyed.
  void on_accept(beast::error_code ec) {
    if (ec) return;
    live_ = std::make_unique<LiveConnection>(shared_.services, meeting_id_,
                                             std::make_shared<Sink>(weak_from_this()));
    // The first message must come soon; a silent socket is closed as refused.
    start_timer_.expires_after(std::chrono::seconds(15));
    start_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      // A cancelled timer reports an error here; a session that has started, or is already
      // closing, is left alone.
      if (ec || self->live_->started() || self->closing_) return;
      self->live_->on_text("{}");
      self->close_with(4408, "Falta el mensaje session.start.");
    });
    do_read();
  }

  void do_read() {
    ws_.async_read(buffer_, beast::bind_front_handler(&WsSession::on_read, shared_from_this()));
  }

  void on_read(beast::error_code ec, std::size_t) {
    if (ec) {
      start_timer_.cancel();
      return;  // closed or failed: the session ends with its last handler
    }
    // A view over the buffered frame, valid only until buffer_.consume runs.
    const std::string_view data(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    if (ws_.got_text()) {
      // A close request from the LiveConnection ends reading: close_with runs instead of do_read,
      // so no further frames are taken.
      if (auto close = live_->on_text(data)) {
        buffer_.consume(buffer_.size());
        start_timer_.cancel();
        return close_with(close->code, close->reason);
      }
    } else {
      live_->on_binary(data);
    }
    buffer_.consume(buffer_.size());
    // Any frame that gets the session started makes the 15-second guard unnecessary.
    if (live_->started()) start_timer_.cancel();
    do_read();
  }

  // Runs on the strand. For example, with 600 messages queued, a partial transcript is dropped but
  // a final one is still queued; at 4096 any message closes the socket with 1008 instead.
  void enqueue(std::string text, bool droppable) {
    if (closing_) return;
    if (outgoing_.size() >= kLiveQueueHardLimit) {
      log_line("warn", "live_client_too_slow", {{"meeting", meeting_id_}});
      return close_with(1008, "cliente demasiado lento");
    }
    if (droppable && outgoing_.size() >= kLiveQueueSoftLimit) return;
    outgoing_.push_back(std::move(text));
    // A write starts only when the queue goes from empty to one entry, since a write in flight
    // chains to the next entry from on_write.
    if (outgoing_.size() == 1) do_write();
  }

  void do_write() {
    ws_.text(true);
    ws_.async_write(net::buffer(outgoing_.front()),
                    beast::bind_front_handler(&WsSession::on_write, shared_from_this()));
  }

  // The front entry stays queued until its write completes, keeping the buffer alive. On error,
  // the queue is cleared and no write is restarted. Once the queue empties, a close waiting in
  // pending_close_ is sent.
  void on_write(beast::error_code ec, std::size_t) {
    if (ec) {
      outgoing_.clear();
      return;
    }
    outgoing_.pop_front();
    if (!outgoing_.empty()) {
      do_write();
    } else if (pending_close_) {
      do_close();
    }
  }

  // Sends what is queued (the fatal `error` first), then closes with the code. Messages are
  // queued through the strand, so the close goes through it too, behind them.
  void close_with(int code, std::string reason) {
    if (reason.size() > 120) reason.resize(120);  // a close reason must fit in a control frame
    net::post(ws_.get_executor(), [self = shared_from_this(), code, reason = std::move(reason)] {
      // Only the first close request counts; later ones, and messages arriving after it, are
      // ignored.
      if (self->closing_) return;
      self->closing_ = true;
      self->close_reason_ =
          websocket::close_reason(static_cast<websocket::close_code>(code), reason);
      self->pending_close_ = true;
      if (self->outgoing_.empty()) self->do_close();
    });
  }

  void do_close() {
    pending_close_ = false;
    // The handler captures self so the session lives until the close handshake ends; its error is
    // ignored.
    ws_.async_close(close_reason_, [self = shared_from_this()](beast::error_code) {});
  }

  Shared& shared_;
  websocket::stream<beast::tcp_stream> ws_;
  std::string meeting_id_;
  net::steady_timer start_timer_;
  beast::flat_buffer buffer_;
  // Null until on_accept, and every handler that uses it runs after that point.
  std::unique_ptr<LiveConnection> live_;
  std::deque<std::string> outgoing_;
  // Set once, on the strand, when a close is requested; enqueue then refuses new messages.
  bool closing_ = false;
  // Marks a close that waits for the outgoing queue to drain.
  bool pending_close_ = false;
  websocket::close_reason close_reason_;
};

// ----------------------------------------------------------------------------------------------
// HTTP session: keep-alive requests, uploads streamed to disk, answer event streams.

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(Shared& shared, tcp::socket&& socket) : shared_(shared), stream_(std::move(socket)) {}

  // Moves the first read onto the socket's strand, where every later handler of this session runs.
  void run() {
    net::dispatch(stream_.get_executor(),
                  beast::bind_front_handler(&HttpSession::do_read, shared_from_this()));
  }

 private:
  const Config& config() const { return shared_.services.config; }

  // A fresh header parser is emplaced for each keep-alive request, so no state carries over from
  // the previous one.
  void do_read() {
    header_parser_.emplace();
    header_parser_->header_limit(kHeaderLimit);
    // The limit depends on the route: it is set on the body parser once the header is known
    // (a header parser would refuse a large Content-Length before any route could be chosen).
    header_parser_->body_limit(boost::none);
    // Bounds the wait for the next header; a timeout fails the read and ends the session.
    stream_.expires_after(std::chrono::seconds(config().idle_timeout_s));
    http::async_read_header(stream_, buffer_, *header_parser_,
                            beast::bind_front_handler(&HttpSession::on_header, shared_from_this()));
  }

  void on_header(beast::error_code ec, std::size_t) {
    if (ec) return;  // closed, timed out or unparsable: nothing to answer
    // Start time for the duration written by log_request.
    started_ = std::chrono::steady_clock::now();
    auto& h = header_parser_->get();
    keep_alive_ = h.keep_alive();
    origin_ = std::string(h[http::field::origin]);
    method_ = std::string(h.method_string());
    const std::string target(h.target());
    path_ = url_decode(target.substr(0, target.find('?')), false);

    // Upgrade requests are either refused with a closing HTTP reply or handed to a WsSession; they
    // never reach the Api.
    if (websocket::is_upgrade(h)) {
      const auto meeting = Api::live_meeting_id(path_);
      if (!meeting) return reply(error_reply(404, "Ruta no encontrada.", "not_found"), false);
      // Pages of other sites must not open streams in the user's name.
      if (!origin_.empty() && !origin_allowed(config(), origin_)) {
        return reply(error_reply(403, "Origen no permitido.", "forbidden"), false);
      }
      // The WebSocket sets its own timeouts, so the stream's deadline is cleared before the stream
      // is moved away. This session then ends once nothing else holds it.
      stream_.expires_never();
      log_line("info", "request", {{"method", "GET"}, {"path", path_}, {"status", 101}});
      std::make_shared<WsSession>(shared_, std::move(stream_), *meeting)
          ->run(header_parser_->release());
      return;
    }
    if (h.method() == http::verb::options) return preflight(h);
    // Written synchronously so the client starts sending the body; a write error is ignored here.
    if (h[http::field::expect] == "100-continue") {
      http::response<http::empty_body> cont{http::status::continue_, 11};
      beast::error_code ignored;
      http::write(stream_, cont, ignored);
    }
    const bool upload = Api::is_upload(method_, path_);
    // A declared length is checked here; chunked bodies are checked by the body parser as they
    // arrive.
    const auto declared = header_parser_->content_length();
    // A declared length over the route's cap gets a 413 without the body being read, so the
    // connection is closed rather than kept alive.
    if (declared && *declared > (upload ? config().max_upload_bytes : config().max_json_bytes)) {
      return reply(error_reply(413,
                               upload ? "El archivo es demasiado grande."
                                      : "El cuerpo de la petición es demasiado grande.",
                               "too_large"),
                   false);
    }
    if (upload) return begin_upload(h);
    // Moving the header parser into a body parser keeps the parsed header and continues with the
    // body on the same buffer.
    body_parser_.emplace(std::move(*header_parser_));
    body_parser_->body_limit(config().max_json_bytes);
    http::async_read(stream_, buffer_, *body_parser_,
                     beast::bind_front_handler(&HttpSession::on_body, shared_from_this()));
  }

  // Answers 204 with the allowed methods and headers for a listed origin, and 403 otherwise.
  void preflight(const http::request_header<>& h) {
    http::response<http::empty_body> res{http::status::no_content, 11};
    res.set(http::field::server, "mirevo-service");
    if (!origin_.empty() && origin_allowed(config(), origin_)) {
      add_cors(config(), origin_, res);
      res.set(http::field::access_control_allow_methods, "GET, POST, PATCH, PUT, DELETE, OPTIONS");
      // The requested headers are echoed back after filtering; if nothing survives, a default pair
      // is allowed.
      const auto requested = sanitized_header_list(h[http::field::access_control_request_headers]);
      res.set(http::field::access_control_allow_headers,
              requested.empty() ? std::string("Content-Type, Authorization") : requested);
      // Lets browsers cache the preflight result for 600 seconds.
      res.set(http::field::access_control_max_age, "600");
      // Overwrites the Vary value set by add_cors, since the reply also depends on the two request
      // headers.
      res.set(http::field::vary,
              "Origin, Access-Control-Request-Method, Access-Control-Request-Headers");
    } else {
      res.result(http::status::forbidden);
    }
    res.keep_alive(keep_alive_);
    res.prepare_payload();
    status_ = static_cast<int>(res.result_int());
    // Drain a body the preflight should not have, so the connection stays usable.
    body_parser_.emplace(std::move(*header_parser_));
    beast::error_code ec;
    http::read(stream_, buffer_, *body_parser_, ec);
    // The response is held in a shared_ptr captured by the handler, because async_write needs it
    // alive until completion.
    auto shared = std::make_shared<http::response<http::empty_body>>(std::move(res));
    http::async_write(stream_, *shared,
                      [self = shared_from_this(), shared](beast::error_code ec, std::size_t) {
                        self->after_write(ec, !shared->keep_alive());
                      });
  }

  void on_body(beast::error_code ec, std::size_t) {
    // A body over max_json_bytes, including a chunked one, is refused with 413 and the connection
    // closes.
    if (ec == http::error::body_limit) {
      return reply(error_reply(413, "El cuerpo de la petición es demasiado grande.", "too_large"),
                   false);
    }
    if (ec) return;
    auto& req = body_parser_->get();
    HttpRequest request = to_request(req, std::move(req.body()));
    if (Api::is_answer_stream(request.method, request.path)) return begin_answer(request);
    // Long requests are handled on a worker thread. The reply is posted back to the strand, and
    // the captured self keeps the session alive meanwhile.
    if (Api::runs_long(request)) {
      shared_.services.workers.submit([self = shared_from_this(), request = std::move(request)] {
        HttpResponse response = self->shared_.api.handle(request);
        net::post(self->stream_.get_executor(), [self, response = std::move(response)]() mutable {
          self->reply(std::move(response), self->keep_alive_);
        });
      });
      return;
    }
    reply(shared_.api.handle(request), keep_alive_);
  }

  // The Api decides from the header alone whether to accept the file, before any body byte is
  // read.
  void begin_upload(const http::request_header<>& h) {
    HttpRequest head = to_request(h, {});
    auto target = shared_.api.begin_upload(head);
    if (auto* refused = std::get_if<HttpResponse>(&target)) {
      // The body was not read: the connection cannot carry another request.
      return reply(std::move(*refused), false);
    }
    upload_target_ = std::get<UploadTarget>(target);
    upload_content_type_ = head.content_type;
    // Each upload gets its own file in the temporary directory, named with random_hex(8).
    upload_path_ = shared_.tmp_dir + "/upload-" + random_hex(8) + ".body";
    file_parser_.emplace(std::move(*header_parser_));
    file_parser_->body_limit(config().max_upload_bytes);
    beast::error_code ec;
    // If the file cannot be opened for writing, the client gets a 500 and the unread body forces a
    // close.
    file_parser_->get().body().open(upload_path_.c_str(), beast::file_mode::write, ec);
    if (ec) {
      return reply(error_reply(500, "No se pudo guardar el archivo.", "internal"), false);
    }
    // Large files take a while on slow links: the idle limit applies per read, not to the whole.
    stream_.expires_never();
    http::async_read(stream_, buffer_, *file_parser_,
                     beast::bind_front_handler(&HttpSession::on_upload, shared_from_this()));
  }

  // The file is closed before anything else, so the worker sees a complete file. On failure, the
  // partial file is removed. Only an over-limit body gets a reply, 413; other errors end the
  // session silently.
  void on_upload(beast::error_code ec, std::size_t) {
    file_parser_->get().body().close();
    std::error_code ignored;
    if (ec) {
      std::filesystem::remove(upload_path_, ignored);
      if (ec == http::error::body_limit) {
        return reply(error_reply(413, "El archivo es demasiado grande.", "too_large"), false);
      }
      return;
    }
    shared_.services.workers.submit([self = shared_from_this()] {
      HttpResponse response = self->shared_.api.finish_upload(
          self->upload_target_, self->upload_content_type_, self->upload_path_);
      net::post(self->stream_.get_executor(), [self, response = std::move(response)]() mutable {
        self->reply(std::move(response), self->keep_alive_);
      });
    });
  }

  // ---- event stream of one copilot answer

  class AnswerStream final : public AnswerSink {
   public:
    explicit AnswerStream(std::shared_ptr<HttpSession> session) : session_(std::move(session)) {}
    void context(nlohmann::json sources) override {
      event("context", {{"sources", std::move(sources)}});
    }
    void delta(const std::string& text) override { event("delta", {{"text", text}}); }
    void error(const PipelineFailure& failure) override {
      event("error", {{"code", failure.code}, {"message", failure.message}});
    }
    bool cancelled() const override { return session_->answer_cancelled_.load(); }

   private:
    // For example, delta("hi") queues "event: delta\ndata: {"text":"hi"}\n\n".
    void event(const char* name, const nlohmann::json& data) {
      std::string text =
          std::string("event: ") + name +
          "\ndata: " + data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n\n";
      net::post(session_->stream_.get_executor(), [s = session_, text = std::move(text)]() mutable {
        s->push_chunk(std::move(text));
      });
    }
    std::shared_ptr<HttpSession> session_;
  };

  // A refused request gets an ordinary reply. Otherwise the event-stream header is written while
  // the pipeline already runs on a worker. Chunks queue up until the header is out, and the empty
  // end marker is posted once answer() returns.
  void begin_answer(const HttpRequest& request) {
    auto prepared = shared_.api.begin_answer(request);
    if (auto* refused = std::get_if<HttpResponse>(&prepared)) {
      return reply(std::move(*refused), keep_alive_);
    }
    status_ = 200;
    auto header = std::make_shared<http::response<http::empty_body>>(http::status::ok, 11);
    header->set(http::field::server, "mirevo-service");
    header->set(http::field::content_type, "text/event-stream; charset=utf-8");
    header->set(http::field::cache_control, "no-store");
    add_cors(config(), origin_, *header);
    header->chunked(true);
    // One answer per connection: the end of the body is the end of the answer.
    header->keep_alive(false);
    // Answers can pause between deltas, so no deadline applies while streaming.
    stream_.expires_never();
    // The header and serializer are captured by the handler so they outlive the asynchronous
    // write.
    auto serializer = std::make_shared<http::response_serializer<http::empty_body>>(*header);
    http::async_write_header(
        stream_, *serializer,
        [self = shared_from_this(), header, serializer](beast::error_code ec, std::size_t) {
          if (ec) {
            self->answer_cancelled_ = true;
            return;
          }
          self->header_written_ = true;
          if (!self->chunks_.empty()) self->write_chunk();
          self->watch_disconnect();
        });
    streaming_ = true;
    shared_.services.workers.submit(
        [self = shared_from_this(), request = std::get<AnswerRequest>(std::move(prepared))] {
          AnswerStream sink(self);
          self->shared_.services.pipeline.answer(request, sink);
          // Posted even after cancellation; push_chunk then ignores it.
          net::post(self->stream_.get_executor(), [self] { self->push_chunk({}); });
        });
  }

  // A read completing while the answer streams means the client closed its side.
  void watch_disconnect() {
    // Any read error, end of stream included, sets the flag that AnswerStream::cancelled reports
    // to the pipeline; received bytes are discarded.
    stream_.async_read_some(net::buffer(probe_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (ec) {
                                self->answer_cancelled_ = true;
                                return;
                              }
                              self->watch_disconnect();
                            });
  }

  // An empty text marks the end of the answer.
  void push_chunk(std::string text) {
    // After cancellation nothing more is queued or written.
    if (answer_cancelled_) return;
    // At the limit, deltas are dropped but the end marker is still accepted.
    if (chunks_.size() >= kAnswerQueueLimit && !text.empty()) return;
    chunks_.push_back(std::move(text));
    // Before the header is written, chunks only queue; the header's completion handler starts the
    // first write.
    if (chunks_.size() == 1 && header_written_) write_chunk();
  }

  // Writes one chunk at a time and pops it only on completion. After the end marker, the request
  // is logged and the socket shut down and closed, matching the header's keep_alive(false).
  void write_chunk() {
    auto& front = chunks_.front();
    auto done = [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) {
        self->answer_cancelled_ = true;
        return;
      }
      const bool last = self->chunks_.front().empty();
      self->chunks_.pop_front();
      if (last) {
        self->log_request();
        beast::error_code ignored;
        self->stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        self->stream_.close();
        return;
      }
      if (!self->chunks_.empty()) self->write_chunk();
    };
    if (front.empty()) {
      // make_chunk_last sends the terminating zero-length chunk of the chunked body.
      net::async_write(stream_, http::make_chunk_last(), done);
    } else {
      net::async_write(stream_, http::make_chunk(net::buffer(front)), done);
    }
  }

  // ---- plain replies

  void reply(HttpResponse response, bool keep_alive) {
    auto res = std::make_shared<http::response<http::string_body>>(
        static_cast<http::status>(response.status), 11);
    res->set(http::field::server, "mirevo-service");
    // A 204 reply carries no body, so it gets no Content-Type.
    if (response.status != 204) res->set(http::field::content_type, response.content_type);
    res->set(http::field::cache_control, "no-store");
    // Headers from the Api replace the defaults set above; CORS headers are applied afterwards.
    for (const auto& [name, value] : response.headers) res->set(name, value);
    add_cors(config(), origin_, *res);
    res->body() = std::move(response.body);
    res->keep_alive(keep_alive);
    // Sets Content-Length from the body, so keep-alive clients can find where the reply ends.
    res->prepare_payload();
    status_ = response.status;
    http::async_write(stream_, *res,
                      [self = shared_from_this(), res](beast::error_code ec, std::size_t) {
                        self->after_write(ec, !res->keep_alive());
                      });
  }

  // Every plain reply is logged exactly once, here, whether or not the write succeeded.
  void after_write(beast::error_code ec, bool close) {
    log_request();
    if (ec) return;
    if (close) {
      beast::error_code ignored;
      stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
      // A refused body may still be arriving: closing now would reset the connection and the
      // client could lose the reply. Read and drop what comes, for a short while.
      stream_.expires_after(std::chrono::seconds(5));
      drain();
      return;
    }
    // Keep-alive: wait for the next request on the same connection.
    do_read();
  }

  // Reads and discards incoming bytes until an error, the 5-second deadline set by after_write, or
  // 64u << 20 = 67108864 bytes (64 MiB) in total.
  void drain() {
    stream_.async_read_some(net::buffer(probe_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->drained_ += n;
                              if (!ec && self->drained_ < (64u << 20)) self->drain();
                            });
  }

  void log_request() {
    // The duration is rounded to one decimal: 12.34 ms becomes 123.4, rounds to 123, and is logged
    // as 12.3.
    const auto ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started_)
            .count();
    // The path only: queries may carry keys, and bodies carry passwords and tokens.
    log_line("info", "request",
             {{"method", method_},
              {"path", path_},
              {"status", status_},
              {"ms", std::round(ms * 10) / 10}});
  }

  Shared& shared_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  // Only one of the three parsers is active per request; each hands its parsed header on by being
  // moved into the next.
  std::optional<http::request_parser<http::empty_body>> header_parser_;
  std::optional<http::request_parser<http::string_body>> body_parser_;
  std::optional<http::request_parser<http::file_body>> file_parser_;
  bool keep_alive_ = true;
  std::string origin_, method_, path_;
  int status_ = 0;
  std::chrono::steady_clock::time_point started_;
  UploadTarget upload_target_;
  std::string upload_content_type_, upload_path_;
  bool streaming_ = false;
  bool header_written_ = false;
  // Written on the strand and read by the worker running the answer, hence atomic.
  std::atomic<bool> answer_cancelled_{false};
  std::deque<std::string> chunks_;
  // Scratch space for watch_disconnect and drain; its contents are never used.
  char probe_[16384];
  std::size_t drained_ = 0;
};

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  // The acceptor runs on its own strand, and each accepted socket gets a new strand of the same
  // io_context.
  Listener(net::io_context& ioc, Shared& shared, tcp::endpoint endpoint)
      : ioc_(ioc), shared_(shared), acceptor_(net::make_strand(ioc)) {
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(net::socket_base::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen(net::socket_base::max_listen_connections);
  }
  void run() { do_accept(); }
  // Closing on the acceptor's strand makes a pending accept finish with operation_aborted, which
  // stops the accept loop.
  void stop() {
    net::post(acceptor_.get_executor(), [self = shared_from_this()] {
      beast::error_code ignored;
      self->acceptor_.close(ignored);
    });
  }
  unsigned short port() const { return acceptor_.local_endpoint().port(); }

 private:
  void do_accept() {
    acceptor_.async_accept(net::make_strand(ioc_),
                           beast::bind_front_handler(&Listener::on_accept, shared_from_this()));
  }
  // Other accept errors skip that connection but keep accepting. A failed no_delay option only
  // sets ec and is ignored.
  void on_accept(beast::error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted) return;
    if (!ec) {
      socket.set_option(tcp::no_delay(true), ec);
      std::make_shared<HttpSession>(shared_, std::move(socket))->run();
    }
    do_accept();
  }
  net::io_context& ioc_;
  Shared& shared_;
  tcp::acceptor acceptor_;
};

}  // namespace

int run_server(Services& services, Api& api) {
  const Config& config = services.config;
  Shared shared{services, api, config.data_dir + "/tmp"};
  std::error_code fs_error;
  // Errors are ignored here; a missing directory later surfaces as a failed upload open.
  std::filesystem::create_directories(shared.tmp_dir, fs_error);
  // Partial uploads of an earlier run are of no use.
  for (const auto& entry : std::filesystem::directory_iterator(shared.tmp_dir, fs_error)) {
    std::filesystem::remove(entry.path(), fs_error);
  }
  net::io_context ioc(config.io_threads);
  std::shared_ptr<Listener> listener;
  // A bad address or a failed bind or listen throws, and the server exits with 1.
  try {
    listener = std::make_shared<Listener>(ioc, shared,
                                          tcp::endpoint(net::ip::make_address(config.host),
                                                        static_cast<unsigned short>(config.port)));
  } catch (const std::exception& e) {
    log_line("error", "listen_failed",
             {{"host", config.host}, {"port", config.port}, {"what", e.what()}});
    return 1;
  }
  listener->run();
  log_line("info", "listening", {{"host", config.host}, {"port", listener->port()}});

  net::signal_set signals(ioc, SIGINT, SIGTERM);
  // Stopping the io_context abandons handlers still pending, so the sessions end without further
  // replies.
  signals.async_wait([&](beast::error_code, int signal) {
    log_line("info", "stopping", {{"signal", signal}});
    listener->stop();
    ioc.stop();
  });
  std::vector<std::thread> threads;
  // io_threads - 1 extra threads plus the caller's: with 4, three threads are spawned; with 1 or
  // less, only the caller runs the loop.
  for (int i = 1; i < config.io_threads; ++i) threads.emplace_back([&] { ioc.run(); });
  ioc.run();
  for (auto& t : threads) t.join();
  // Finish the blocking work already handed out before the sessions it refers to go away.
  services.workers.shutdown();
  return 0;
}

}  // namespace mirevo::service
