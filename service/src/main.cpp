// mirevo-service: the local meeting service (REST, live stream, identity stand-in, web pages).
#include <sodium.h>

#include <cstdio>
#include <filesystem>

#include "api.h"
#include "config.h"
#include "log.h"
#include "server.h"

using namespace mirevo::service;

int main(int argc, char** argv) {
  Config config;
  if (const std::string error = parse_config(argc, argv, config); !error.empty()) {
    std::fprintf(stderr, "mirevo-service: %s\n", error.c_str());
    // Bad arguments exit with status 2 and print the parser's message.
    return 2;
  }
  // sodium_init returns a negative value only on failure; a repeated call returns 1 and is
  // accepted.
  if (sodium_init() < 0) fatal("libsodium no se pudo iniciar");
  std::error_code ec;
  std::filesystem::create_directories(config.data_dir, ec);
  if (ec) {
    std::fprintf(stderr, "mirevo-service: no se pudo crear la carpeta de datos %s\n",
                 config.data_dir.c_str());
    return 2;
  }
  // Leaves only the owner with access to the data folder; the error code from this call is not
  // checked.
  std::filesystem::permissions(config.data_dir, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, ec);

  Db db(config.data_dir + "/mirevo.sqlite3");
  Identity identity(db, config);
  Store store(db);
#ifdef MIREVO_HAVE_PIPELINE
  std::unique_ptr<Pipeline> pipeline = make_pipeline(config.data_dir);
#else
  std::unique_ptr<Pipeline> pipeline = make_unconfigured_pipeline();
#endif
  // Db, the store and the pipeline are declared first and outlive everything below that holds
  // references to them.
  Jobs jobs(store, *pipeline);
  WorkerPool workers(config.worker_threads);
  Services services{config, db, identity, store, *pipeline, workers, jobs};
  Api api(services);
  // run_server blocks until the server stops, and its status becomes the exit code.
  const int status = run_server(services, api);
  log_line("info", "stopped");
  return status;
}
