/*
 * Runs blocking work off the callers' threads: WorkerPool is a fixed set of threads draining one
 * shared task deque, and Jobs is one thread processing meetings by id, one at a time. Each guards
 * its queue and stopping flag with a mutex, wakes its threads through a condition variable and
 * runs the work with the lock released. Jobs seeds its queue from meetings still in processing, so
 * one cut off by a stop is processed again on the next start.
 */
#include "workers.h"

#include <algorithm>

#include "log.h"
#include "store.h"
#include "util.h"

namespace mirevo::service {

WorkerPool::WorkerPool(int threads) {
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool() {
  shutdown();
}

void WorkerPool::shutdown() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
}

void WorkerPool::submit(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ && threads_.empty()) return;
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void WorkerPool::run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
      // Returns only once the queue is empty, so after shutdown each thread keeps taking tasks
      // until none are left.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

Jobs::Jobs(Store& store, Pipeline& pipeline) : store_(store), pipeline_(pipeline) {
  // Filled before the thread starts, so no lock is needed yet.
  for (const auto& id : store_.meetings_in_status("processing")) queue_.push_back(id);
  thread_ = std::thread([this] { run(); });
}

Jobs::~Jobs() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void Jobs::enqueue(const std::string& meeting_id) {
  {
    std::lock_guard lock(mutex_);
    // A meeting already waiting is not queued twice; the one being processed is not checked, so it
    // can be queued again.
    if (std::find(queue_.begin(), queue_.end(), meeting_id) == queue_.end()) {
      queue_.push_back(meeting_id);
    }
  }
  wake_.notify_one();
}

bool Jobs::busy_with(const std::string& meeting_id) {
  std::lock_guard lock(mutex_);
  return current_ == meeting_id ||
         std::find(queue_.begin(), queue_.end(), meeting_id) != queue_.end();
}

void Jobs::run() {
  for (;;) {
    std::string id;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      // Unlike WorkerPool, stops with meetings still queued; they keep status processing and the
      // constructor picks them up on the next start.
      if (stopping_) return;
      id = queue_.front();
      queue_.pop_front();
      current_ = id;
    }
    // Runs unlocked so enqueue and busy_with never wait on a job, while current_ keeps busy_with
    // true meanwhile.
    process(id);
    std::lock_guard lock(mutex_);
    current_.clear();
  }
}

void Jobs::process(const std::string& meeting_id) {
  const auto meeting = store_.meeting({}, meeting_id);
  // Skips meetings deleted or moved out of processing since they were queued.
  if (!meeting || meeting->status != "processing") return;
  const auto started = now_ms();
  auto fail = [&](const PipelineFailure& failure) {
    store_.set_status(meeting_id, "failed");
    log_line("warn", "meeting_failed", {{"meeting", meeting_id}, {"code", failure.code}});
  };
  if (meeting->upload_path) {
    auto result = pipeline_.transcribe_file(*meeting->upload_path, meeting->language);
    // A failure marks the meeting failed and ends processing here, so it never reaches completed.
    if (auto* failure = std::get_if<PipelineFailure>(&result)) return fail(*failure);
    const auto& transcript = std::get<FileTranscript>(result);
    store_.append_segments(meeting_id, transcript.segments);
    auto guard = store_.db().lock();
    // Duration is stored in seconds, e.g. 90500 ms becomes 90.5; clearing upload_path under the
    // guard, which lasts to the end of this block, stops a later run from transcribing the file
    // again.
    store_.db()
        .prepare("UPDATE meetings SET upload_path = NULL, duration_seconds = ? WHERE id = ?")
        .bind(1, static_cast<double>(transcript.duration_ms) / 1000.0)
        .bind(2, meeting_id)
        .run();
  }
  if (meeting->analyze_after) {
    AnalysisRequest request;
    request.user_id = meeting->user_id;
    request.meeting = store_.meeting_info(meeting_id);
    request.transcript = store_.transcript_lines(meeting_id);
    // A meeting with no transcript lines gets an empty analysis without calling the pipeline.
    if (request.transcript.empty()) {
      store_.store_empty_analysis(meeting_id);
    } else {
      request.memories = store_.memories_for(meeting->user_id, true, {}, meeting_id);
      auto result = pipeline_.analyze(request);
      if (auto* failure = std::get_if<PipelineFailure>(&result)) return fail(*failure);
      store_.store_analysis(meeting_id, std::get<AnalysisResult>(result));
    }
  }
  store_.set_status(meeting_id, "completed");
  log_line("info", "meeting_processed", {{"meeting", meeting_id}, {"ms", now_ms() - started}});
}

}  // namespace mirevo::service
