/*
 * Runs posted tasks on a fixed set of worker threads sharing one mutex-guarded deque and condition
 * variable. post appends and wakes one worker; each worker runs tasks outside the lock. The
 * destructor raises stopping_ and joins, but workers exit only once the queue is empty.
 */
#include "lib/host/executor.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>

namespace mirevo::host {

Executor::Executor(std::size_t workers) {
  try {
    for (std::size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "mirevo: no se pudo crear un hilo del ejecutor: %s\n", e.what());
    std::abort();
  }
}

Executor::~Executor() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void Executor::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void Executor::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      // Reached only when stopping_ is set and nothing remains queued.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

}  // namespace mirevo::host
