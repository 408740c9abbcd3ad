#pragma once

#include <functional>
#include <vector>

namespace korvane::miner {

// Steps registered while something starts up, run in reverse order of
// registration when the object goes away, whichever way the start-up ends.
class ShutdownSteps {
 public:
  ShutdownSteps() = default;
  ShutdownSteps(const ShutdownSteps&) = delete;
  ShutdownSteps& operator=(const ShutdownSteps&) = delete;
  ~ShutdownSteps() {
    for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) (*step)();
  }

  void Add(std::function<void()> step) { steps_.push_back(std::move(step)); }

 private:
  std::vector<std::function<void()>> steps_;
};

}  // namespace korvane::miner
