#include "nodeassigner/task_group.hpp"

#include <thread>
#include <utility>

namespace korvane::nodeassigner {

void TaskGroup::Spawn(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    ++running_;
  }
  std::thread([this, task = std::move(task)]() mutable {
    // The task and what it captured are gone before the group hears of the
    // end, so a waiting owner may free everything the task used.
    std::exchange(task, nullptr)();
    std::lock_guard lock(mutex_);
    --running_;
    idle_.notify_all();
  }).detach();
}

void TaskGroup::Wait() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return running_ == 0; });
}

}  // namespace korvane::nodeassigner
