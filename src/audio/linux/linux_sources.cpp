/*
 * Builds the Linux CaptureSources: two openers, each holding its own copy of the options, that
 * pass the run's sender on to the PulseAudio open functions.
 */
#include "audio/linux/linux_sources.h"

#include "audio/linux/pulse_microphone.h"
#include "audio/linux/pulse_system_audio.h"

namespace mirevo::audio {

CaptureSources linuxCaptureSources() {
  return linuxCaptureSources(LinuxSourceOptions{});
}

CaptureSources linuxCaptureSources(LinuxSourceOptions options) {
  return CaptureSources{
      [options](FrameSender frames) { return openPulseMicrophone(options, std::move(frames)); },
      [options](FrameSender frames) { return openPulseSystemAudio(options, std::move(frames)); },
  };
}

}  // namespace mirevo::audio
