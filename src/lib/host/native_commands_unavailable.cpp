// Used only while the capture engine is not part of the build: the audio commands reject.
#include <string>

#include "lib/host/native_commands.h"

namespace mirevo::host {

namespace {

class UnavailableCommands final : public NativeCommands {
 public:
  Outcome audioStart(std::shared_ptr<audio::ByteChannel>, bool, bool) override {
    return Outcome::failure("la captura de audio no está disponible en esta compilación");
  }
  void audioStop(std::uint32_t) override {}
  std::string greet(std::string_view name) override {
    return "Hello, " + std::string(name) + "! Saludos desde el host nativo.";
  }
};

}  // namespace

std::unique_ptr<NativeCommands> makeNativeCommands() {
  return std::make_unique<UnavailableCommands>();
}

}  // namespace mirevo::host
