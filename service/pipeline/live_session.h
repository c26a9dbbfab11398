#pragma once
// The live transcript of one meeting stream: per source an utterance cutter, a worker that asks
// the provider for running and final transcripts, echo suppression between the microphone and
// the system audio, and question detection on the other participants' final segments.
//
// Threads: `on_audio` and `on_pause` run on the caller's (network) thread and only cut audio and
// queue work; provider requests run on the session's own worker thread, which also sends every
// message. Destroying the session never waits for a request in flight: the worker finishes it
// and exits on its own, dropping what it would have sent.

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>

#include "pipeline/echo.h"
#include "pipeline/provider.h"
#include "pipeline/vad.h"

namespace mirevo::pipeline {

struct LiveOptions {
  VadConfig vad;
  EchoConfig echo;
  int partial_interval_ms = 1000;  // cadence of running transcripts while an utterance is open
  int echo_hold_ms = 4000;         // longest wait for an overlapping system segment
  std::string mic_speaker = "Tú";
  std::string system_speaker = "Participante";
  std::string id_prefix;  // makes segment ids unique across sessions of one meeting
};

using LiveSend = std::function<void(nlohmann::json)>;

class LiveTranscriber {
 public:
  LiveTranscriber(std::shared_ptr<Provider> provider, LiveSend send, LiveOptions options = {});
  ~LiveTranscriber();
  LiveTranscriber(const LiveTranscriber&) = delete;
  LiveTranscriber& operator=(const LiveTranscriber&) = delete;

  // source 0: microphone, 1: system audio.
  void on_audio(int source, int64_t at_ms, std::span<const int16_t> samples);
  void on_pause();
  // Closes open utterances and waits (at most `timeout_ms`) until their finals were sent.
  void finish(int timeout_ms = 15000);

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace mirevo::pipeline
