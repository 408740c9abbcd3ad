#pragma once

#include <chrono>
#include <string>

#include "base/duration.hpp"
#include "workerpool/work.hpp"

namespace korvane::workerpool {

// A run that fails this soon after its start is a failed start: the program
// cannot run here at all (built for another CPU, missing, not executable),
// and starting it again at once only burns CPU and floods the log.
inline constexpr base::Duration kFailedStartWindow = std::chrono::seconds(1);

bool IsFailedStart(const WorkResult& result);

// One worker's pause between failed starts: `delay` after the first, twice
// as long after each further one up to `limit`, and none again once a run
// lasts longer or finds a solution. Says once when the worker begins backing
// off and once when it recovers, not once per run.
class FailedStartBackoff {
 public:
  // `hint` ends the warning when it is not empty.
  FailedStartBackoff(int workerID, base::Duration delay, base::Duration limit,
                     std::string hint = {});

  // How long the worker waits before its next item, after `result`.
  base::Duration After(const WorkResult& result);

 private:
  const int workerID_;
  const base::Duration delay_;
  const base::Duration limit_;
  const std::string hint_;
  base::Duration current_{};  // zero while the solver runs normally
  int failedStarts_ = 0;
};

}  // namespace korvane::workerpool
