#include "lib/commands/commands.h"

#include <utility>

namespace mirevo {

nlohmann::ordered_json toJson(const AudioStartReply& reply) {
  nlohmann::ordered_json json;
  json["id"] = reply.id;
  json["mic"] = reply.mic;
  json["system"] = reply.system;
  json["sampleRate"] = reply.sampleRate;
  json["errors"] = reply.errors;
  return json;
}

namespace {

// Takes the active run out of the state and waits for its worker; the caller holds the lock.
void stopActiveRun(audio::AudioState& state) {
  if (!state.run) return;
  audio::CaptureRun run = std::move(*state.run);
  state.run.reset();
  run.stop();
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    if (!text.empty()) text += "; ";
    text += line;
  }
  return text;
}

}  // namespace

CommandResult<AudioStartReply> audioStart(audio::AudioState& state,
                                          std::shared_ptr<audio::ByteChannel> onAudio, bool mic,
                                          bool system) {
  std::lock_guard guard(state.lock);
  // The old run's remaining frames, its last short ones included, go to its own channel only.
  stopActiveRun(state);

  audio::StartedRun started = audio::startRun(state.sources(), std::move(onAudio), mic, system);
  audio::StartStatus& status = started.status;
  if (!started.run) return {joinLines(status.errors)};

  state.id = status.id;
  state.run.emplace(std::move(*started.run));
  return {AudioStartReply{status.id, status.mic, status.system, status.sampleRate,
                          std::move(status.errors)}};
}

void audioStop(audio::AudioState& state, std::uint32_t id) {
  std::lock_guard guard(state.lock);
  if (state.run && state.id == id) stopActiveRun(state);
}

std::string greet(std::string_view name) {
  std::string text = "Hello, ";
  text += name;
  text += "! You've been greeted from the host!";
  return text;
}

}  // namespace mirevo
