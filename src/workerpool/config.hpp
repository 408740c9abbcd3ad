#pragma once

#include <chrono>
#include <string>

#include "base/duration.hpp"

namespace korvane::workerpool {

// Settings of a worker pool.
struct Config {
  std::string Name;
  int WorkerCount = 0;                                    // below 1: one per usable logical CPU
  base::Duration WorkTimeout = std::chrono::seconds(35);  // deadline of one work item
  // How often a worker that is not mining looks for work again.
  base::Duration IdlePollInterval = std::chrono::milliseconds(100);
  // A worker whose solver fails right at its start waits this long before its
  // next item, twice as long after each further failed start, up to the
  // limit.
  base::Duration FailedStartDelay = std::chrono::milliseconds(100);
  base::Duration FailedStartDelayLimit = std::chrono::seconds(5);
  // Added to the warning when a worker starts backing off; empty for none.
  std::string FailedStartHint;
};

// "mining_pool", one worker per usable logical CPU, 35-second items.
Config DefaultConfig();

}  // namespace korvane::workerpool
