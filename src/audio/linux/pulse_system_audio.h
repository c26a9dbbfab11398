/*
 * Declares the opener that records the default sink's monitor as system audio.
 */
#pragma once

#include "audio/capture_sources.h"
#include "audio/linux/linux_sources.h"

namespace mirevo::audio {

OpenResult openPulseSystemAudio(const LinuxSourceOptions& options, FrameSender frames);

}  // namespace mirevo::audio
