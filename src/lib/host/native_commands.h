#pragma once

// The three native commands of the host, behind an interface so the bridge builds (and is tested)
// without the capture engine.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "audio/byte_channel.h"
#include "lib/host/outcome.h"

namespace mirevo::host {

class NativeCommands {
 public:
  virtual ~NativeCommands() = default;
  // Blocking: call on the command executor, never on the UI thread.
  virtual Outcome audioStart(std::shared_ptr<audio::ByteChannel> onAudio, bool mic,
                             bool system) = 0;
  // Blocking: call on the command executor, never on the UI thread.
  virtual void audioStop(std::uint32_t id) = 0;
  virtual std::string greet(std::string_view name) = 0;
};

// The capture engine with this platform's real sources.
std::unique_ptr<NativeCommands> makeNativeCommands();

}  // namespace mirevo::host
