// Microphone: the sound server's default source, recorded in exactly its own sample spec so the
// server neither resamples nor remixes; the forwarder converts the rate.

#include "audio/linux/pulse_microphone.h"

#include "audio/linux/pulse_connection.h"

namespace mirevo::audio {
namespace {

class PulseMicrophone final : public CaptureStream {
 public:
  explicit PulseMicrophone(std::unique_ptr<pulse::RecordStream> stream)
      : stream_(std::move(stream)) {}

 private:
  std::unique_ptr<pulse::RecordStream> stream_;
};

constexpr const char* kNoMicrophone = "no hay micrófono disponible";

}  // namespace

OpenResult openPulseMicrophone(const LinuxSourceOptions& options, FrameSender frames) {
  auto connected = pulse::Connection::open(options.server);
  if (auto* text = std::get_if<std::string>(&connected)) return std::move(*text);
  auto connection = std::move(std::get<0>(connected));

  auto defaults = connection->defaults();
  if (auto* text = std::get_if<std::string>(&defaults)) return std::move(*text);
  const std::string name = std::get<0>(defaults).source;
  if (name.empty()) return std::string(kNoMicrophone);

  auto facts = connection->source(name);
  if (auto* text = std::get_if<std::string>(&facts)) return std::move(*text);
  const auto& source = std::get<0>(facts);
  // With no input device the server falls back to a sink's monitor; recording that would send
  // the speakers' sound as the microphone.
  if (!source || source->isMonitor) return std::string(kNoMicrophone);
  if (source->spec.format != PA_SAMPLE_FLOAT32NE && source->spec.format != PA_SAMPLE_S16NE) {
    return std::string("formato de muestra no admitido (") +
           pa_sample_format_to_string(source->spec.format) + ")";
  }

  auto opened = pulse::RecordStream::open(std::move(connection), name, source->spec, &source->map,
                                          AudioSource::Microphone, "micrófono", std::move(frames));
  if (auto* text = std::get_if<std::string>(&opened)) return std::move(*text);
  return std::make_unique<PulseMicrophone>(std::move(std::get<0>(opened)));
}

}  // namespace mirevo::audio
