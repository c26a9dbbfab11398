#pragma once

// The three native commands the interface may invoke, as plain functions over the managed
// AudioState and an abstract byte channel. The host's bridge parses and type-checks the JSON
// arguments before calling these and serialises their results.

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "audio/audio_state.h"  // provided by the capture engine
#include "audio/byte_channel.h"

namespace mirevo {

struct AudioStartReply {
  std::uint32_t id = 0;
  bool mic = false;
  bool system = false;
  std::uint32_t sampleRate = 16000;
  std::vector<std::string> errors;
};

// Keys in the order id, mic, system, sampleRate, errors.
nlohmann::ordered_json toJson(const AudioStartReply& reply);

// A command either succeeds with a value or is rejected with one text.
template <class T>
struct CommandResult {
  std::variant<T, std::string> value;
  bool ok() const { return value.index() == 0; }
  const T& reply() const { return std::get<0>(value); }
  const std::string& rejection() const { return std::get<1>(value); }
};

// Blocks the calling (executor) thread while it holds the AudioState lock; never call from the
// UI thread.
CommandResult<AudioStartReply> audioStart(audio::AudioState& state,
                                          std::shared_ptr<audio::ByteChannel> onAudio, bool mic,
                                          bool system);

// Never fails; a stale or unknown id does nothing.
void audioStop(audio::AudioState& state, std::uint32_t id);

// "Hello, {name}!" followed by one more fixed sentence.
std::string greet(std::string_view name);

}  // namespace mirevo
