// Structured one-line logs on standard error. Callers pass only non-secret fields: never a
// token, password, code, key or request body.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace mirevo::service {

void log_line(std::string_view level, std::string_view event, nlohmann::json fields = {});

// Ends the process: for broken invariants only.
[[noreturn]] void fatal(std::string_view what);

}  // namespace mirevo::service
