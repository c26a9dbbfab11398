// Settings of the service. Every setting comes from a flag (`--id-token-ttl-s 60`) or else from
// the environment (`MIREVO_ID_TOKEN_TTL_S=60`), else its default.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mirevo::service {

struct Config {
  std::string host = "127.0.0.1";  // loopback unless told otherwise
  int port = 8787;
  std::string data_dir = "mirevo-data";
  std::vector<std::string> cors_origins = {"app://localhost", "http://localhost:1420",
                                           "http://127.0.0.1:1420"};
  int io_threads = 2;
  int worker_threads = 4;  // blocking pipeline work (answers, ask, end of live streams)
  std::string project_id = "mirevo-local";
  std::int64_t id_token_ttl_s = 3600;
  std::int64_t desktop_code_ttl_s = 300;
  // Argon2id cost: OWASP's moderate setting (2 passes, 19 MiB) by default; tests lower it.
  std::uint64_t pwhash_opslimit = 2;
  std::uint64_t pwhash_memlimit_kib = 19456;
  int signin_max_failures = 5;
  std::int64_t signin_lockout_s = 300;
  std::uint64_t max_json_bytes = 1 << 20;
  std::uint64_t max_upload_bytes = 2ull << 30;
  std::int64_t idle_timeout_s = 120;
};

// Returns an error text (Spanish) when an argument is unknown or malformed; empty on success.
std::string parse_config(int argc, char** argv, Config& config);

}  // namespace mirevo::service
