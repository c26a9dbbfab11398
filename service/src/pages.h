// The product web site's pages served by the local service: the browser sign-in that hands the
// desktop app a one-time code ("/entrar"), and the legal pages ("/terminos", "/privacidad").
#pragma once

#include <optional>

#include "config.h"
#include "identity.h"
#include "util.h"

namespace mirevo::service {

// A reply when the request is for one of the pages; nothing otherwise.
std::optional<HttpResponse> handle_page(Identity& identity, const Config& config,
                                        const HttpRequest& request);

}  // namespace mirevo::service
