#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "base/child_process.hpp"
#include "base/result.hpp"
#include "sandbox/sandbox_policy.hpp"

namespace korvane::sandbox {

// A nest: private mount, network, IPC and PID namespaces (and, for a process
// not run by root, a user namespace that holds them) shared by every run of
// a sandboxed program. In it, only the policy's paths exist, /tmp and
// /dev/shm are empty and its own, the network has no interface but loopback,
// and /proc shows the nest's processes alone (where the kernel refuses the
// nest a /proc of its own, it is the host's as the miner's user sees it; see
// mount_tree.hpp). The namespaces stay the same
// from run to run, so what a run leaves to serve later runs (a device host)
// lives on in them, and they all end with the returned process: destroying
// it ends every process in the nest.
base::Result<std::unique_ptr<base::ChildProcess>> StartNest(const SandboxPolicy& policy);

// Joins the nest of `holder` (a StartNest process's ID): its user namespace,
// when it has one of its own, then its mount, network and IPC namespaces and,
// for the children this process starts, its PID namespace. Returns whether
// it joined a user namespace, in which this process then holds capabilities
// it must give up; an error when `holder` holds no nest (any longer). Needs
// a single-threaded process.
base::Result<bool> JoinNest(pid_t holder);

// The variable that tells a run the nest's PID namespace, as
// /proc/self/ns/pid names it ("pid:[<inode>]"): a run that finds itself in
// it knows that every process it can see is one of the nest's.
inline constexpr const char* kNestPidNamespaceVariable = "KORVANE_SOLVER_NEST";

// The name of the PID namespace of `holder`'s nest.
base::Result<std::string> NestPidNamespace(pid_t holder);

}  // namespace korvane::sandbox
