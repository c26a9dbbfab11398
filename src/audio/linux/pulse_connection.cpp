/*
 * Wraps a libpulse threaded main loop and context for blocking use from a capture worker thread.
 * Connection::open starts the loop thread and waits until the context is ready or has failed.
 * defaults, source and monitorOf each run one introspection query under the loop lock and wait for
 * it through awaitLocked. Waits go through waitLocked and are bounded by the configured limit.
 * RecordStream owns a Connection and one record stream: read callbacks on the loop thread gather
 * readable fragments, mix them to mono and send one PcmChunk per batch. Its destructor drains what
 * is left before tearing down.
 */
#include "audio/linux/pulse_connection.h"

#include <pulse/rtclock.h>

#include <cstdio>
#include <cstdlib>
#include <limits>

#include "audio/capture_run.h"

namespace mirevo::audio::pulse {

unsigned parseOperationLimit(const char* text) {
  constexpr unsigned kDefault_s = 30;
  if (text == nullptr || *text == '\0') return kDefault_s;
  unsigned long long value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return kDefault_s;
    value = value * 10 + static_cast<unsigned>(*p - '0');
    // Checked after each digit, so the value can never overflow; anything above uint32 max ÷ 1 000
    // 000 (4294) falls back to 30. E.g. "12" → 12, "0" → 0 (no limit), "5000" → 30, "-1" or "5s" →
    // 30.
    if (value > std::numeric_limits<std::uint32_t>::max() / 1'000'000) return kDefault_s;
  }
  return static_cast<unsigned>(value);
}

unsigned operationLimit_s() {
  return parseOperationLimit(std::getenv("MIREVO_SOUND_SERVER_TIMEOUT_S"));
}

namespace {

// Wakes the thread blocked in pa_threaded_mainloop_wait; every callback here ends with it so
// waiters re-check their condition.
void signalLoop(pa_threaded_mainloop* loop) {
  pa_threaded_mainloop_signal(loop, 0);
}

void onConnectState(pa_context*, void* loop) {
  signalLoop(static_cast<pa_threaded_mainloop*>(loop));
}

// Deadline state of one wait; it lives on the waiting thread's stack and is touched only with the
// loop lock held.
struct Timer {
  pa_threaded_mainloop* loop;
  bool expired = false;
};

void onTimer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* arg) {
  auto* timer = static_cast<Timer*>(arg);
  timer->expired = true;
  signalLoop(timer->loop);
}

// RAII holder of the threaded main loop lock; context, stream and operation calls from the worker
// thread are made while one is alive.
class Locked {
 public:
  explicit Locked(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~Locked() { pa_threaded_mainloop_unlock(loop_); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

std::string serverError(int error) {
  return std::string("no se pudo conectar con el servidor de sonido (") + pa_strerror(error) + ")";
}

}  // namespace

std::variant<std::unique_ptr<Connection>, std::string> Connection::open(const std::string& server) {
  std::unique_ptr<Connection> c(new Connection);
  // Read once per connection, so a change to the environment affects only later connections.
  c->limit_s_ = operationLimit_s();
  c->loop_ = pa_threaded_mainloop_new();
  // Failures to allocate libpulse objects abort the process, unlike server errors, which come back
  // as text.
  if (c->loop_ == nullptr) fatal("no se pudo crear el bucle del servidor de sonido");
  c->context_ = pa_context_new(pa_threaded_mainloop_get_api(c->loop_), "Mirevo");
  if (c->context_ == nullptr) fatal("no se pudo crear el contexto del servidor de sonido");
  // The callback only signals; the waiter reads the state itself.
  pa_context_set_state_callback(c->context_, onConnectState, c->loop_);
  // The loop thread runs before connecting, so state changes are dispatched while this thread
  // waits.
  if (pa_threaded_mainloop_start(c->loop_) < 0) fatal("no se pudo crear un hilo de captura");

  Locked lock(c->loop_);
  if (pa_context_connect(c->context_, server.empty() ? nullptr : server.c_str(),
                         PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    // On early returns the lock, declared after c, is released first, so c's destructor can take
    // it again to disconnect.
    return serverError(pa_context_errno(c->context_));
  }
  // Ends on READY or on any state PA_CONTEXT_IS_GOOD rejects (failed or terminated).
  const bool answered = c->waitLocked([&] {
    const pa_context_state_t s = pa_context_get_state(c->context_);
    return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
  });
  // A timed-out context is still connecting; destroying c disconnects it.
  if (!answered) return c->timeoutText();
  if (pa_context_get_state(c->context_) != PA_CONTEXT_READY) {
    return serverError(pa_context_errno(c->context_));
  }
  return c;
}

Connection::~Connection() {
  if (loop_ == nullptr) return;
  {
    Locked lock(loop_);
    if (context_ != nullptr) {
      // Cleared first so that disconnecting does not call back into a loop being shut down.
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
  }
  // Outside the lock: stopping joins the loop thread, which needs the lock to finish its
  // iteration.
  pa_threaded_mainloop_stop(loop_);
  pa_threaded_mainloop_free(loop_);
}

bool Connection::waitLockedImpl(bool (*done)(void*), void* arg) {
  // Already true: no timer is created.
  if (done(arg)) return true;
  Timer timer{loop_};
  pa_time_event* event = nullptr;
  if (limit_s_ > 0) {
    // Absolute deadline on libpulse's real-time clock; onTimer marks expiry and signals so the
    // loop below ends.
    event = pa_context_rttime_new(
        context_, pa_rtclock_now() + static_cast<pa_usec_t>(limit_s_) * PA_USEC_PER_SEC, onTimer,
        &timer);
  }
  while (!done(arg) && !timer.expired) pa_threaded_mainloop_wait(loop_);
  // Freed before returning, with the lock held, so onTimer can never write to the stack Timer once
  // this frame is gone.
  if (event != nullptr) pa_threaded_mainloop_get_api(loop_)->time_free(event);
  // Rechecked, so a condition met at the same moment as expiry still counts as success.
  return done(arg);
}

bool Connection::awaitLocked(pa_operation* op) {
  if (op == nullptr) return true;  // refused at once; the caller reads lastError()
  // Set while the lock is held, so the main loop cannot finish the operation before this.
  pa_operation_set_state_callback(
      op, [](pa_operation*, void* loop) { signalLoop(static_cast<pa_threaded_mainloop*>(loop)); },
      loop_);
  // Any state other than RUNNING (done or cancelled) ends the wait.
  const bool finished =
      waitLocked([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
  // Cancelled on timeout so its callback, which writes into the caller's stack Query, never runs
  // afterwards.
  if (!finished) pa_operation_cancel(op);
  pa_operation_set_state_callback(op, nullptr, nullptr);
  pa_operation_unref(op);
  return finished;
}

std::string Connection::timeoutText() const {
  return "el servidor de sonido no respondió en " + std::to_string(limit_s_) + " s";
}

std::string Connection::lastError() const {
  return std::string("error del servidor de sonido (") + pa_strerror(pa_context_errno(context_)) +
         ")";
}

std::variant<ServerDefaults, std::string> Connection::defaults() {
  struct Query {
    ServerDefaults result;
    bool answered = false;
  } query;
  Locked lock(loop_);
  // The callback runs on the loop thread, under the lock, writing into the stack Query, which
  // outlives the wait.
  pa_operation* op = pa_context_get_server_info(
      context_,
      [](pa_context*, const pa_server_info* info, void* arg) {
        auto* q = static_cast<Query*>(arg);
        if (info != nullptr) {
          if (info->default_sink_name != nullptr) q->result.sink = info->default_sink_name;
          if (info->default_source_name != nullptr) q->result.source = info->default_source_name;
        }
        // If the operation ends without calling back, answered stays false and the context error
        // is returned.
        q->answered = true;
      },
      &query);
  if (!awaitLocked(op)) return timeoutText();
  if (!query.answered) return lastError();
  return query.result;
}

std::variant<std::optional<SourceFacts>, std::string> Connection::source(const std::string& name) {
  struct Query {
    std::optional<SourceFacts> facts;
    bool failed = false;
  } query;
  Locked lock(loop_);
  pa_operation* op = pa_context_get_source_info_by_name(
      context_, name.c_str(),
      [](pa_context*, const pa_source_info* info, int eol, void* arg) {
        auto* q = static_cast<Query*>(arg);
        // eol < 0 marks a failed lookup; the end-of-list call carries a null info.
        if (eol < 0) q->failed = true;
        if (info == nullptr) return;
        // monitor_of_sink holds a valid index only when this source is the monitor of a sink.
        q->facts = SourceFacts{info->sample_spec, info->channel_map,
                               info->monitor_of_sink != PA_INVALID_INDEX};
      },
      &query);
  if (!awaitLocked(op)) return timeoutText();
  // A missing source (PA_ERR_NOENTITY) is not an error: the result is an empty optional.
  if (query.failed && pa_context_errno(context_) != PA_ERR_NOENTITY) return lastError();
  return query.facts;
}

std::variant<std::optional<std::string>, std::string> Connection::monitorOf(
    const std::string& sink) {
  struct Query {
    std::optional<std::string> monitor;
    bool failed = false;
  } query;
  Locked lock(loop_);
  pa_operation* op = pa_context_get_sink_info_by_name(
      context_, sink.c_str(),
      [](pa_context*, const pa_sink_info* info, int eol, void* arg) {
        auto* q = static_cast<Query*>(arg);
        if (eol < 0) q->failed = true;
        if (info != nullptr && info->monitor_source_name != nullptr) {
          q->monitor = info->monitor_source_name;
        }
      },
      &query);
  if (!awaitLocked(op)) return timeoutText();
  // As in source(): an unknown sink yields an empty optional, and any other failure yields the
  // error text.
  if (query.failed && pa_context_errno(context_) != PA_ERR_NOENTITY) return lastError();
  return query.monitor;
}

// --- record stream ---------------------------------------------------------------------------

std::size_t mixFragment(const pa_sample_spec& spec, const void* data, std::size_t bytes,
                        std::span<float> out) {
  // A spec with zero channels is treated as mono.
  const unsigned channels = spec.channels == 0 ? 1 : spec.channels;
  // Only native-endian float32 and int16 are mixed; any other format yields 0 samples, so drain
  // queues nothing for it.
  if (spec.format == PA_SAMPLE_FLOAT32NE) {
    std::span in(static_cast<const float*>(data), bytes / sizeof(float));
    const std::size_t n = monoLength(in.size(), channels);
    mixInterleaved(in, channels, out.first(n));
    return n;
  }
  if (spec.format == PA_SAMPLE_S16NE) {
    std::span in(static_cast<const std::int16_t*>(data), bytes / sizeof(std::int16_t));
    const std::size_t n = monoLength(in.size(), channels);
    mixInterleaved(in, channels, out.first(n));
    return n;
  }
  return 0;
}

RecordStream::RecordStream(std::unique_ptr<Connection> connection, AudioSource source,
                           const char* label, FrameSender frames)
    : connection_(std::move(connection)),
      source_(source),
      label_(label),
      frames_(std::move(frames)) {}

std::variant<std::unique_ptr<RecordStream>, std::string> RecordStream::open(
    std::unique_ptr<Connection> connection, const std::string& device, const pa_sample_spec& spec,
    const pa_channel_map* map, AudioSource source, const char* label, FrameSender frames) {
  // Built before the stream so the callbacks get a stable pointer; on a failed return the lock is
  // released first and then the destructor tears down whatever was set up.
  std::unique_ptr<RecordStream> r(
      new RecordStream(std::move(connection), source, label, std::move(frames)));
  Connection& c = *r->connection_;
  Locked lock(c.loop());

  r->stream_ = pa_stream_new(c.context(), label, &spec, map);
  if (r->stream_ == nullptr) return c.lastError();
  // Callbacks receive this RecordStream; the destructor clears them before the object goes away.
  pa_stream_set_state_callback(r->stream_, onState, r.get());
  pa_stream_set_read_callback(r->stream_, onRead, r.get());

  // Left to its defaults the server hands a record stream its data in 2-second bursts; 20 ms
  // fragments keep the live latency low.
  pa_buffer_attr attr;
  // (uint32)-1 leaves a field to the server's choice; only fragsize is requested.
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = static_cast<std::uint32_t>(-1);
  attr.prebuf = static_cast<std::uint32_t>(-1);
  attr.minreq = static_cast<std::uint32_t>(-1);
  // E.g. 48000 Hz stereo float32: 20 ms is 960 frames × 8 bytes = 7680 bytes.
  attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(20 * PA_USEC_PER_MSEC, &spec));
  if (pa_stream_connect_record(r->stream_, device.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) < 0) {
    return c.lastError();
  }
  const bool answered = c.waitLocked([&] {
    const pa_stream_state_t s = pa_stream_get_state(r->stream_);
    return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
  });
  if (!answered) return c.timeoutText();
  if (pa_stream_get_state(r->stream_) != PA_STREAM_READY) {
    return std::string("no se pudo abrir la grabación (") +
           pa_strerror(pa_context_errno(c.context())) + ")";
  }
  // Set only after READY, so failures during opening print nothing from the callbacks.
  r->running_ = true;
  // The requested fragsize, not the one the server grants, becomes drain's batch threshold.
  r->batchBytes_ = attr.fragsize;
  // Replaces the Connection's plain signalling callback with one that also reports a lost
  // connection.
  pa_context_set_state_callback(c.context(), onContextState, r.get());
  return r;
}

RecordStream::~RecordStream() {
  {
    Locked lock(connection_->loop());
    // Cleared first so that state changes during teardown print nothing.
    running_ = false;
    pa_context_set_state_callback(connection_->context(), nullptr, nullptr);
    if (stream_ != nullptr) {
      // Audio already delivered still belongs to the run: it goes before EndOfCapture.
      if (pa_stream_get_state(stream_) == PA_STREAM_READY) drain(true);
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      // Only a stream still in a good state is disconnected; a failed or terminated one only loses
      // its reference.
      if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
  }
  connection_.reset();  // disconnects and joins the main-loop thread
}

void RecordStream::onRead(pa_stream*, std::size_t, void* arg) {
  static_cast<RecordStream*>(arg)->drain(false);
}

void RecordStream::drain(bool everything) {
  // (size_t)-1 is libpulse's error return.
  const std::size_t readable = pa_stream_readable_size(stream_);
  if (readable == static_cast<std::size_t>(-1) || readable == 0) return;
  // The server may hand over much smaller pieces than the fragment size asked for (a monitor
  // follows its sink's render blocks, a few ms each); gathering them into one chunk per
  // fragment keeps the per-chunk work and the forwarder's wake-ups at the intended rate.
  if (!everything && readable < batchBytes_) return;
  const pa_sample_spec* spec = pa_stream_get_sample_spec(stream_);
  const std::size_t sampleBytes = pa_sample_size(spec);
  // Sized for the interleaved sample count, which is enough because the mono output is never
  // longer.
  PcmChunk chunk(source_, spec->rate, readable / sampleBytes);  // room for mono or more
  std::size_t filled = 0;
  for (;;) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    // One fragment per peek; zero bytes means nothing more is ready.
    if (pa_stream_peek(stream_, &data, &bytes) < 0 || bytes == 0) break;
    const std::size_t room = chunk.samples().size() - filled;
    if (bytes / sampleBytes > room) break;  // more than was readable: leave it for next time
    // A hole (data null) is a stretch the server lost; nothing to convert.
    if (data != nullptr) filled += mixFragment(*spec, data, bytes, chunk.samples().subspan(filled));
    // Dropped after a hole as well, which moves the read pointer past it.
    pa_stream_drop(stream_);
  }
  // Holes or unsupported formats only: no empty chunk is queued.
  if (filled == 0) return;
  chunk.shrink(filled);
  // FrameSender::send never blocks, which keeps the loop thread from stalling here.
  frames_.send(std::move(chunk));
}

void RecordStream::onState(pa_stream* stream, void* arg) {
  auto* self = static_cast<RecordStream*>(arg);
  const pa_stream_state_t s = pa_stream_get_state(stream);
  // Prints only while running, so failures during open or teardown stay silent.
  if (self->running_ && s == PA_STREAM_FAILED) {
    std::fprintf(stderr, "%s: la grabación se interrumpió (%s)\n", self->label_,
                 pa_strerror(pa_context_errno(pa_stream_get_context(stream))));
    self->running_ = false;  // one line per failure, not one per object that notices it
  }
  // Signals in every case so that open's wait for READY or failure wakes.
  signalLoop(self->connection_->loop());
}

void RecordStream::onContextState(pa_context* context, void* arg) {
  auto* self = static_cast<RecordStream*>(arg);
  if (self->running_ && pa_context_get_state(context) == PA_CONTEXT_FAILED) {
    std::fprintf(stderr, "%s: se perdió la conexión con el servidor de sonido (%s)\n", self->label_,
                 pa_strerror(pa_context_errno(context)));
    self->running_ = false;
  }
  signalLoop(self->connection_->loop());
}

}  // namespace mirevo::audio::pulse
