#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

namespace korvane::nodeassigner {

// Runs tasks on their own threads and lets the owner wait until every task
// started so far has ended.
class TaskGroup {
 public:
  TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup() { Wait(); }

  void Spawn(std::function<void()> task);
  void Wait();

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  int running_ = 0;
};

}  // namespace korvane::nodeassigner
