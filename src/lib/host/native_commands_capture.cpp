// The native commands over the capture engine with the sound-server sources of this platform.
#include <memory>
#include <string>
#include <utility>

#include "audio/audio_state.h"
#include "audio/linux/linux_sources.h"
#include "lib/commands/commands.h"
#include "lib/host/native_commands.h"

namespace mirevo::host {

namespace {

// Adapts the capture engine's command functions to NativeCommands, converting their results into
// bridge Outcomes.
class CaptureCommands final : public NativeCommands {
 public:
  // One AudioState over this platform's capture sources lives as long as the object, so the ids
  // audioStart hands out are the ones audioStop later receives.
  CaptureCommands() : state_(audio::linuxCaptureSources()) {}

  Outcome audioStart(std::shared_ptr<audio::ByteChannel> onAudio, bool mic, bool system) override {
    auto result = mirevo::audioStart(state_, std::move(onAudio), mic, system);
    // A rejected start becomes a failure carrying the rejection text, and a success carries the
    // reply converted with toJson.
    if (!result.ok()) return Outcome::failure(result.rejection());
    return Outcome::success(toJson(result.reply()));
  }
  void audioStop(std::uint32_t id) override { mirevo::audioStop(state_, id); }
  std::string greet(std::string_view name) override { return mirevo::greet(name); }

 private:
  audio::AudioState state_;
};

}  // namespace

std::unique_ptr<NativeCommands> makeNativeCommands() {
  return std::make_unique<CaptureCommands>();
}

}  // namespace mirevo::host
