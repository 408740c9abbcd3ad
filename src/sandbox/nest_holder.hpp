#pragma once

#include "base/result.hpp"
#include "sandbox/sandbox_policy.hpp"

namespace korvane::sandbox {

// Turns this single-threaded exec trampoline, started by StartNest, into
// the holder of a nest: it makes the namespaces (for a process not run by
// root, a user namespace first, in which it keeps its own user and group),
// starts the nest's init (PID 1 of the new PID namespace, which builds the
// policy's mount tree and reaps whatever is left to it), and once the tree
// stands, closes the start's status pipe and stays until the init ends. Both
// give up every capability once the tree stands. The
// init ends as soon as the holder does, and the kernel then ends every
// process in the nest. Returns only with the error that kept the nest from
// being made.
base::Error HoldNest(const SandboxPolicy& policy);

}  // namespace korvane::sandbox
