// The network side of the service (HTTP/1.1 with keep-alive, WebSocket, event streams). This is
// the only unit that includes Boost.Beast.
#pragma once

#include "api.h"

namespace mirevo::service {

// Serves until SIGINT or SIGTERM. Returns the process exit status.
int run_server(Services& services, Api& api);

}  // namespace mirevo::service
