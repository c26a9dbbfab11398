#pragma once

#include <vector>

#include "lib/host/bridge.h"
#include "lib/host/settings.h"

namespace mirevo::host {

// Runs the desktop host until the application exits and returns the process exit status. A start-up
// failure prints the toolkit's error on standard error and returns a failure status. When the
// interface asked for a restart, this call does not return: the process replaces itself with the
// installed executable.
// `extras`: commands of a test or benchmark executable; the application passes none.
int runHost(int argc, char** argv, HostSettings settings, std::vector<ExtraCommand> extras = {});

}  // namespace mirevo::host
