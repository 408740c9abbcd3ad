#pragma once

namespace korvane::workerpool {

// Logical CPUs this process may run on: its affinity mask counts, so a miner
// pinned by taskset or a container's cpuset gets one worker per CPU it can
// actually use. At least 1.
int UsableCpuCount();

}  // namespace korvane::workerpool
