#pragma once

#include "base/result.hpp"

namespace korvane::solveropencl {

// Whether the process at the other end of the Unix socket `connection` runs
// as this user and runs this very program file: its credentials, taken by
// the kernel when it connected or listened, name this effective user and a
// process whose /proc/<pid>/exe is the same file (device and inode) as this
// process's, or a file of the same content. In the miner's nest (its PID
// namespace named by sandbox::kNestPidNamespaceVariable) a peer of this user
// that this process can see is one of the nest's, which runs the miner's
// solver alone. Anything that cannot be told (a /proc that hides the peer, a
// peer in another PID namespace) is a refusal.
base::Status CheckPeerRunsThisProgram(int connection);

}  // namespace korvane::solveropencl
