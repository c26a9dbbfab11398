/*
 * Starts and stops capture runs. startRun takes a run id, creates the frame queue, and detaches a
 * forwarder thread that owns the receiving end. It then spawns the capture worker with the sending
 * end and blocks until the worker reports. The worker opens each requested source and reports. It
 * waits for the stop future only if something opened. It then destroys the system stream before
 * the microphone stream and queues EndOfCapture last, so the forwarder finishes after the final
 * frames. CaptureRun holds the stop promise and the worker; stop() or its destructor fulfils the
 * promise and joins.
 */
#include "audio/capture_run.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "audio/frame_forwarder.h"

namespace mirevo::audio {

std::atomic<std::uint32_t> nextRunId{1};

void fatal(const char* what) noexcept {
  std::fprintf(stderr, "captura: fallo interno: %s\n", what);
  std::abort();
}

namespace {

// Turns a std::system_error from thread creation into a process abort through fatal, so callers
// never see an exception; fatal is noreturn, so no return statement is needed after it.
template <class F>
std::thread spawn(F&& body) {
  try {
    return std::thread(std::forward<F>(body));
  } catch (const std::system_error&) {
    fatal("no se pudo crear un hilo de captura");
  }
}

// Opens one source; on failure adds "{prefix}{text}" to errors.
std::unique_ptr<CaptureStream> open(const SourceOpener& opener, FrameSender frames,
                                    const char* prefix, std::vector<std::string>& errors) {
  if (!opener) {
    errors.push_back(std::string(prefix) + "no disponible en esta plataforma");
    return nullptr;
  }
  // The opener gets its own copy of the sender (open takes it by value), so the worker still holds
  // `frames` for the final EndOfCapture.
  OpenResult result = opener(std::move(frames));
  if (auto* text = std::get_if<std::string>(&result)) {
    errors.push_back(prefix + *text);
    return nullptr;
  }
  auto stream = std::move(std::get<std::unique_ptr<CaptureStream>>(result));
  if (!stream) fatal("una fuente abierta no devolvió su flujo");
  return stream;
}

void captureWorker(SourceOpener openMicrophone, SourceOpener openSystemAudio, FrameSender frames,
                   std::promise<StartStatus> report, std::future<void> stop, std::uint32_t id,
                   bool mic, bool system) {
  StartStatus status;
  status.id = id;
  std::unique_ptr<CaptureStream> micStream;
  std::unique_ptr<CaptureStream> systemStream;
  if (mic) micStream = open(openMicrophone, frames, "micrófono: ", status.errors);
  if (system) systemStream = open(openSystemAudio, frames, "audio del sistema: ", status.errors);
  status.mic = micStream != nullptr;
  status.system = systemStream != nullptr;
  const bool running = status.mic || status.system;
  // The report is set before any waiting, so startRun's reported.get() returns while the opened
  // sources keep running.
  report.set_value(std::move(status));

  // A stop sender that vanishes without a signal (the state destroyed at exit) also readies the
  // future, as a broken promise.
  if (running) stop.wait();

  // Both streams are destroyed before the marker is queued, and a destroyed stream runs no more
  // callbacks, so every chunk they sent lies ahead of EndOfCapture.
  systemStream.reset();
  micStream.reset();
  frames.sendEndOfCapture();
}

}  // namespace

CaptureRun::~CaptureRun() {
  if (worker_.joinable()) stop();
}

void CaptureRun::stop() {
  if (stop_) stop_->set_value();
  if (worker_.joinable()) worker_.join();
  stop_.reset();
}

StartedRun startRun(const CaptureSources& sources, std::shared_ptr<ByteChannel> channel, bool mic,
                    bool system) {
  const std::uint32_t id = nextRunId.fetch_add(1);

  auto queue = makeFrameQueue();
  spawn([receiver = std::move(queue.second), channel = std::move(channel)]() mutable {
    runFrameForwarder(std::move(receiver), std::move(channel));
  }).detach();

  std::promise<StartStatus> report;
  std::future<StartStatus> reported = report.get_future();
  std::promise<void> stop;
  std::future<void> stopped = stop.get_future();
  std::thread worker =
      spawn([openMic = sources.openMicrophone, openSystem = sources.openSystemAudio,
             frames = std::move(queue.first), report = std::move(report),
             stopped = std::move(stopped), id, mic, system]() mutable {
        captureWorker(std::move(openMic), std::move(openSystem), std::move(frames),
                      std::move(report), std::move(stopped), id, mic, system);
      });

  // Blocks until the worker has tried both requested sources.
  StartedRun started{reported.get(), std::nullopt};
  if (!started.status.mic && !started.status.system) {
    worker.join();  // it ends by itself without waiting for a signal
  } else {
    started.run.emplace(std::move(stop), std::move(worker));
  }
  return started;
}

}  // namespace mirevo::audio
