/*
 * Default pool settings, with one worker per CPU this process may run on.
 */
#include "workerpool/config.hpp"

#include "workerpool/cpu_count.hpp"

namespace korvane::workerpool {

Config DefaultConfig() {
  Config config;
  config.Name = "mining_pool";
  config.WorkerCount = UsableCpuCount();
  return config;
}

}  // namespace korvane::workerpool
