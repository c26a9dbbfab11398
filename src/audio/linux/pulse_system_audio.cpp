// System audio: what the computer plays, read from the monitor of the sound server's default
// sink. The stream asks for 16000 Hz mono float so the server does the conversion; each fragment
// is still converted from the stream's actual spec and tagged with its actual rate.
//
// The host's own audio needs no exclusion here: the host plays no sound of its own.

#include "audio/linux/pulse_system_audio.h"

#include "audio/linux/pulse_connection.h"

namespace mirevo::audio {
namespace {

class PulseSystemAudio final : public CaptureStream {
 public:
  explicit PulseSystemAudio(std::unique_ptr<pulse::RecordStream> stream)
      : stream_(std::move(stream)) {}

 private:
  std::unique_ptr<pulse::RecordStream> stream_;
};

constexpr const char* kNoOutput = "no hay ningún dispositivo de salida de audio";

}  // namespace

OpenResult openPulseSystemAudio(const LinuxSourceOptions& options, FrameSender frames) {
  auto connected = pulse::Connection::open(options.server);
  if (auto* text = std::get_if<std::string>(&connected)) return std::move(*text);
  auto connection = std::move(std::get<0>(connected));

  auto defaults = connection->defaults();
  if (auto* text = std::get_if<std::string>(&defaults)) return std::move(*text);
  const std::string sink = std::get<0>(defaults).sink;
  if (sink.empty()) return std::string(kNoOutput);

  auto monitor = connection->monitorOf(sink);
  if (auto* text = std::get_if<std::string>(&monitor)) return std::move(*text);
  if (!std::get<0>(monitor)) return std::string(kNoOutput);

  pa_sample_spec spec{};
  spec.format = PA_SAMPLE_FLOAT32NE;
  spec.rate = kOutputRate_hz;
  spec.channels = 1;
  auto opened =
      pulse::RecordStream::open(std::move(connection), *std::get<0>(monitor), spec, nullptr,
                                AudioSource::SystemAudio, "audio del sistema", std::move(frames));
  if (auto* text = std::get_if<std::string>(&opened)) return std::move(*text);
  return std::make_unique<PulseSystemAudio>(std::move(std::get<0>(opened)));
}

}  // namespace mirevo::audio
