/*
 * Counts the running tasks under a shared mutex. Each task decrements the count when it ends and
 * wakes the waiters, who block until the count reaches zero.
 */
#include "workerpool/detached_tasks.hpp"

#include <system_error>
#include <thread>

namespace korvane::workerpool {

void DetachedTasks::Spawn(std::function<void()> task) {
  {
    std::lock_guard lock(state_->mu);
    ++state_->running;
  }
  // Captures the shared state, not `this`, so a thread that ends after the object is gone still
  // has the state.
  auto finished = [state = state_] {
    std::lock_guard lock(state->mu);
    --state->running;
    state->idle.notify_all();
  };
  try {
    std::thread([task, finished] {
      task();
      finished();
    }).detach();
  } catch (const std::system_error&) {
    // When no thread can be created, the task runs on the caller and is still counted down.
    task();
    finished();
  }
}

void DetachedTasks::WaitAll() {
  std::unique_lock lock(state_->mu);
  state_->idle.wait(lock, [this] { return state_->running == 0; });
}

bool DetachedTasks::WaitAllUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(state_->mu);
  return state_->idle.wait_until(lock, deadline, [this] { return state_->running == 0; });
}

}  // namespace korvane::workerpool
