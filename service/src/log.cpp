/*
 * Writes one JSON object per line to standard error, holding a millisecond timestamp, level, event
 * and the caller's fields. Each line is written under one process-wide lock and flushed. `fatal`
 * logs and then aborts.
 */
#include "log.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace mirevo::service {

void log_line(std::string_view level, std::string_view event, nlohmann::json fields) {
  if (!fields.is_object()) fields = nlohmann::json::object();
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  nlohmann::json line = {{"ts_ms", now}, {"level", level}, {"event", event}};
  // A caller field named ts_ms, level or event overrides the built-in one.
  line.update(fields);
  const std::string text =
      line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void fatal(std::string_view what) {
  log_line("fatal", "internal_failure", {{"what", what}});
  std::abort();
}

}  // namespace mirevo::service
