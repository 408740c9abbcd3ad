#pragma once

#include <string>

#include "base/result.hpp"
#include "sandbox/sandbox_policy.hpp"

namespace korvane::sandbox {

// The sandbox layers this kernel offers.
struct SandboxLayers {
  int landlockAbi = 0;  // 0: no Landlock
  bool seccomp = false;
  // Whether runs share private namespaces (see nest.hpp); known only once a
  // nest has been made.
  bool namespaces = false;
};

SandboxLayers ProbeSandboxLayers();

// "namespaces (mount, network, IPC, PID), landlock ABI 7 (files, network,
// signals), seccomp", "seccomp", or "" when there is no layer.
std::string DescribeSandboxLayers(const SandboxLayers& layers);

// Turns this process into a sandboxed one before it runs another program:
// no new privileges, no core files, the policy's secret file read, its nest
// joined (this process then stays outside as the relay of a child that goes
// on, see relay.hpp), its Landlock layer, its identity (for a process run by root: another user with
// no capability and no way back; else no capability passed on and no right
// to trace other processes), the secret handed over as a descriptor, then
// its seccomp layer. Irreversible; meant for a child between fork and exec.
base::Status EnterSandbox(const SandboxPolicy& policy);

}  // namespace korvane::sandbox
