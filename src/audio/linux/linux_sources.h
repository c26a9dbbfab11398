#pragma once

// The capture sources of the Linux build: both come from the sound server through libpulse
// (PulseAudio, or PipeWire's pulse server).
// - Microphone: the server's default source, recorded in its own sample spec (nothing resampled
//   or remixed by the server).
// - System audio: the monitor of the server's default sink, asked for 16000 Hz mono float.
// Every server operation the open and close steps wait for is bounded by 30 s; the environment
// setting MIREVO_SOUND_SERVER_TIMEOUT_S replaces the limit (whole seconds, 0 = no limit, an
// unreadable value keeps 30).

#include <string>

#include "audio/capture_sources.h"

namespace mirevo::audio {

struct LinuxSourceOptions {
  // Sound server address as libpulse takes it ("unix:/run/…/native"); empty = libpulse's default
  // (PULSE_SERVER, client.conf, the session's server). The server is never spawned.
  std::string server;
};

CaptureSources linuxCaptureSources();
CaptureSources linuxCaptureSources(LinuxSourceOptions options);

}  // namespace mirevo::audio
