/*
 * Starts python3 on the fake provider script as a child process and learns its port from the first
 * line the child prints. It then drives the child over HTTP: POST /_script sets its behaviour, and
 * GET /_requests returns what it received, as JSON. The constructor blocks until the port line
 * arrives and sends the given script at once. The destructor sends SIGTERM and waits for the
 * child.
 */
#pragma once
// Runs tests/fake_provider.py as a child process on a free loopback port for one test.

#include <curl/curl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#ifndef MIREVO_FAKE_PROVIDER_SCRIPT
#error "MIREVO_FAKE_PROVIDER_SCRIPT must name tests/fake_provider.py"
#endif

// Passed to posix_spawnp so the child inherits this process's environment.
extern char** environ;

namespace mirevo::pipeline::testing {

class FakeProviderProcess {
 public:
  explicit FakeProviderProcess(const nlohmann::json& script = nlohmann::json::object()) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The pipe's write end becomes the child's stdout, and the child does not keep the read end.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const char* argv[] = {"python3", MIREVO_FAKE_PROVIDER_SCRIPT, nullptr};
    const int rc =
        posix_spawnp(&pid_, "python3", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Once the parent drops its write end, fgets sees end of file if the child exits without
    // printing.
    close(fds[1]);
    if (rc != 0) throw std::runtime_error("python3 could not start");
    FILE* out = fdopen(fds[0], "r");
    char line[64] = {};
    // The first line must read "PORT <n>"; anything else, or no line at all, is treated as a
    // failed start.
    if (std::fgets(line, sizeof line, out) == nullptr || std::sscanf(line, "PORT %d", &port_) != 1)
      throw std::runtime_error("fake provider did not start");
    std::fclose(out);
    set_script(script);
  }
  ~FakeProviderProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  FakeProviderProcess(const FakeProviderProcess&) = delete;
  FakeProviderProcess& operator=(const FakeProviderProcess&) = delete;

  int port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Even an empty script is sent as "{}", because the body is never empty and so goes out as a
  // POST.
  void set_script(const nlohmann::json& script) { request("/_script", script.dump()); }
  // An empty body makes request() send a GET.
  nlohmann::json requests() { return nlohmann::json::parse(request("/_requests", {})); }

 private:
  static size_t collect(char* d, size_t s, size_t n, void* u) {
    static_cast<std::string*>(u)->append(d, s * n);
    return s * n;
  }
  // Sends a POST when there is a body and a GET otherwise. CURLOPT_NOSIGNAL keeps curl from using
  // signals for timeouts, and calls are capped at 30 s. Transport failures throw.
  std::string request(const std::string& path, const std::string& post_body) {
    CURL* h = curl_easy_init();
    std::string url = base_url() + path, out;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    if (!post_body.empty()) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, post_body.c_str());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(post_body.size()));
    }
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &out);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 30L);
    const CURLcode rc = curl_easy_perform(h);
    curl_easy_cleanup(h);
    if (rc != CURLE_OK) throw std::runtime_error("fake provider unreachable");
    return out;
  }

  // Stays -1 until the spawn succeeds.
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace mirevo::pipeline::testing
