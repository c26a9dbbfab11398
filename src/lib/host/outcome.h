#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

namespace mirevo::host {

// The answer to one bridge call: a JSON value, or a rejection carrying one Spanish text.
struct Outcome {
  bool ok = true;
  nlohmann::ordered_json value;
  std::string error;

  static Outcome success(nlohmann::ordered_json v = nullptr) { return {true, std::move(v), {}}; }
  static Outcome failure(std::string text) { return {false, nullptr, std::move(text)}; }

  // Wire form of the reply: {"ok":true,"value":…} or {"ok":false,"error":"…"}.
  std::string toWire() const {
    nlohmann::ordered_json j;
    j["ok"] = ok;
    if (ok) {
      j["value"] = value;
    } else {
      j["error"] = error;
    }
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }
};

}  // namespace mirevo::host
