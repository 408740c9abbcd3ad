#pragma once

#include <string>
#include <vector>

namespace korvane::sandbox {

// The device nodes of `devFolder` a solver may open: the harmless ones every
// program expects (null, zero, full, random, urandom) and the GPU nodes that
// exist (dri/, kfd, nvidia*). Not the disks, the kernel log, loop devices,
// terminals or shm/.
std::vector<std::string> SolverDeviceNodes(const std::string& devFolder = "/dev");

}  // namespace korvane::sandbox
