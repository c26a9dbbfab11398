// Threads for blocking work, so that network threads never wait on a provider or a slow hash.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mirevo::service {

// A fixed pool running tasks in submission order. Unbounded queue: callers bound their own
// submissions (one task per request or per stream end).
class WorkerPool {
 public:
  explicit WorkerPool(int threads);
  ~WorkerPool();  // finishes queued tasks, then joins
  void submit(std::function<void()> task);
  // Runs what is queued, then joins the threads; later submissions are dropped. Idempotent.
  void shutdown();

 private:
  void run();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

class Store;
class Pipeline;

// Processing of stopped and uploaded meetings, one at a time, on its own thread. Meetings found
// in processing at start (the service stopped mid-way) are taken up again.
class Jobs {
 public:
  Jobs(Store& store, Pipeline& pipeline);
  ~Jobs();  // lets the running job finish; queued meetings stay in processing for the next start
  void enqueue(const std::string& meeting_id);
  // True while the meeting is queued or being processed.
  bool busy_with(const std::string& meeting_id);

 private:
  void run();
  void process(const std::string& meeting_id);
  Store& store_;
  Pipeline& pipeline_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::string> queue_;
  std::string current_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace mirevo::service
