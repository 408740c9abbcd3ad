#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace korvane::workerpool {

// Runs tasks each on a thread of its own without making the caller wait, and
// lets the owner wait until all of them have ended. The bookkeeping is shared
// with the threads, so a task may outlive this object safely.
class DetachedTasks {
 public:
  // Runs `task` on a new thread, or on the calling thread when no thread can
  // be started, so no task is ever dropped. `task` must not throw.
  void Spawn(std::function<void()> task);
  // Blocks until every task started so far has ended.
  void WaitAll();
  // As WaitAll, giving up at `deadline`; true when every task had ended.
  bool WaitAllUntil(std::chrono::steady_clock::time_point deadline);

 private:
  struct State {
    std::mutex mu;
    std::condition_variable idle;
    size_t running = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace korvane::workerpool
