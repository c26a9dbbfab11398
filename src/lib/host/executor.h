#pragma once

// The asynchronous command executor: a fixed pool of worker threads for commands that block
// (audio start/stop, updater). Several workers so a long download never delays audio_stop.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace mirevo::host {

class Executor {
 public:
  // Thread creation failure ends the process (an internal failure).
  explicit Executor(std::size_t workers);
  // Runs the tasks already queued, then joins the workers.
  ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  void post(std::function<void()> task);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace mirevo::host
