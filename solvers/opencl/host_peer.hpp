#pragma once

#include "base/result.hpp"

namespace korvane::solveropencl {

// Whether the process at the other end of the Unix socket `connection` runs
// as this user: its credentials, taken by the kernel when it connected or
// listened, name this effective user. Who it is beyond that, each side
// proves with the miner's proof key (host_proof.hpp).
base::Status CheckPeerIsThisUser(int connection);

}  // namespace korvane::solveropencl
