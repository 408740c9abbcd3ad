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

// Where the confined program runs.
enum class ProgramPlace {
  kThisProcess,
  // A child of this process, which stays as its relay (the trampoline's
  // program_relay.hpp): for a confinement whose namespaces only children
  // enter.
  kRelayedChild,
};

// Turns this process into a sandboxed one before it runs another program:
// no new privileges, no core files, the policy's secret file read, its nest
// joined, its Landlock layer, its identity (for a process run by root:
// another user with no capability and no way back; else no capability
// passed on and no right to trace other processes), the secret handed over
// as a descriptor, then its seccomp layer. Says where the program must run:
// in a relayed child when there is a nest, whose PID namespace only children
// enter. Irreversible; meant for the exec trampoline.
base::Result<ProgramPlace> EnterSandbox(const SandboxPolicy& policy);

}  // namespace korvane::sandbox
