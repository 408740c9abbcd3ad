#pragma once

#include "base/result.hpp"

namespace korvane::sandbox {

// Splits this copy in two once it has joined a nest, whose PID namespace
// only its children enter: the child returns, to be confined and run the
// program as a process of the nest (never its PID 1); this process stays
// outside as the relay the parent started, passing SIGTERM and SIGINT on,
// and ends as the child ends (its exit status, or the same signal), so the
// parent's handling of its child holds unchanged. The child dies with the
// relay. Returns in the child only; an error when the split failed.
base::Status SplitIntoRelayAndChild();

}  // namespace korvane::sandbox
