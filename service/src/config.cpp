/*
 * Builds a Config from MIREVO_ environment variables and then from command-line flags, using one
 * table that maps each option name to a setter which parses and stores its value. The environment
 * pass runs first and the flag pass second, so a flag overwrites the same setting taken from the
 * environment. CORS origins from either source are collected and appended after the defaults
 * rather than replacing them. Only port and thread counts are range-checked, and only at the end.
 * The first failure returns a Spanish error text; success returns an empty string.
 */
#include "config.h"

#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>

namespace mirevo::service {

namespace {

// Turns an option name into its variable name, e.g. "id-token-ttl-s" becomes
// "MIREVO_ID_TOKEN_TTL_S".
std::string env_name(const std::string& flag) {
  std::string name = "MIREVO_";
  for (const char c : flag) name += c == '-' ? '_' : static_cast<char>(std::toupper(c));
  return name;
}

template <typename T>
bool parse_number(const std::string& text, T& out) {
  std::istringstream in(text);
  T value{};
  in >> value;
  // Rejects text that does not parse or leaves characters behind, e.g. "60s" reads 60 but stops
  // before the end; on failure the field keeps its old value.
  if (!in || !in.eof()) return false;
  out = value;
  return true;
}

std::vector<std::string> split_list(const std::string& text) {
  std::vector<std::string> out;
  std::string item;
  std::istringstream in(text);
  while (std::getline(in, item, ',')) {
    // Empty items are dropped, so "a,,b" gives two origins.
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

}  // namespace

std::string parse_config(int argc, char** argv, Config& c) {
  using Setter = std::function<bool(const std::string&)>;
  // The setter holds a reference to the Config field, so the table must not outlive `c`.
  auto num = [](auto& field) -> Setter {
    return [&field](const std::string& v) { return parse_number(v, field); };
  };
  std::vector<std::string> extra_origins;
  const std::map<std::string, Setter> settings = {
      {"host",
       [&](const std::string& v) {
         c.host = v;
         return !v.empty();
       }},
      {"port", num(c.port)},
      {"data-dir",
       [&](const std::string& v) {
         c.data_dir = v;
         return !v.empty();
       }},
      {"cors-origin",
       [&](const std::string& v) {
         for (auto& o : split_list(v)) extra_origins.push_back(o);
         return true;
       }},
      {"io-threads", num(c.io_threads)},
      {"worker-threads", num(c.worker_threads)},
      {"project-id",
       [&](const std::string& v) {
         c.project_id = v;
         return !v.empty();
       }},
      {"id-token-ttl-s", num(c.id_token_ttl_s)},
      {"desktop-code-ttl-s", num(c.desktop_code_ttl_s)},
      {"pwhash-opslimit", num(c.pwhash_opslimit)},
      {"pwhash-memlimit-kib", num(c.pwhash_memlimit_kib)},
      {"signin-max-failures", num(c.signin_max_failures)},
      {"signin-lockout-s", num(c.signin_lockout_s)},
      {"max-json-bytes", num(c.max_json_bytes)},
      {"max-upload-bytes", num(c.max_upload_bytes)},
      {"idle-timeout-s", num(c.idle_timeout_s)},
  };
  // The environment first, so that flags win.
  for (const auto& [name, set] : settings) {
    // The list option is read from a plural variable name instead of the generated
    // MIREVO_CORS_ORIGIN.
    const std::string env = name == "cors-origin" ? "MIREVO_CORS_ORIGINS" : env_name(name);
    // An unset or empty variable leaves the setting as it was.
    if (const char* value = std::getenv(env.c_str()); value && *value) {
      if (!set(value)) return "valor no válido en " + env;
    }
  }
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--", 0) != 0) return "argumento desconocido: " + arg;
    arg = arg.substr(2);
    std::string value;
    // Accepts both "--port=8080" and "--port 8080"; in the second form the next argument is taken
    // as the value even if it starts with "--".
    if (const auto eq = arg.find('='); eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      return "falta el valor de --" + arg;
    }
    const auto it = settings.find(arg);
    if (it == settings.end()) return "opción desconocida: --" + arg;
    if (!it->second(value)) return "valor no válido para --" + arg;
  }
  for (auto& o : extra_origins) c.cors_origins.push_back(o);
  // Port 0 passes this check.
  if (c.port < 0 || c.port > 65535) return "puerto no válido";
  if (c.io_threads < 1 || c.worker_threads < 1) return "número de hilos no válido";
  return {};
}

}  // namespace mirevo::service
