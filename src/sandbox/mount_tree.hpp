#pragma once

#include "base/result.hpp"
#include "sandbox/sandbox_policy.hpp"

namespace korvane::sandbox {

// Replaces this process's root, in a mount namespace of its own, with one in
// which nothing but the policy's paths exists: each at its own place, read-only
// unless granted read-write (submounts included); an empty private /tmp and
// /dev/shm; the /dev links programs expect (fd, stdin, stdout, stderr); a
// fresh /proc of this process's PID namespace in place of any /proc path
// granted, or where the kernel refuses one (a /proc partly covered, as in a
// hardened service), a copy of this namespace's /proc. Everything else on the way to a path is an empty, read-only
// folder. Needs CAP_SYS_ADMIN over the mount namespace; irreversible.
base::Status BuildMountTree(const SandboxPolicy& policy);

}  // namespace korvane::sandbox
