#pragma once

#include <string>
#include <vector>

#include "base/result.hpp"
#include "sandbox/sandbox_policy.hpp"

namespace korvane::sandbox {

// What the process list shows for a child that holds a nest (see nest.hpp),
// and for the relay of a run in one (the run's command line after it).
inline constexpr const char* kNestTitle = "korvane-nest";
inline constexpr const char* kRelayTitle = "korvane-relay";

// The confinement entries (base::ChildProcessOptions::confinement) that make
// a child enter `policy` before its program runs.
std::vector<std::string> ChildConfinement(const SandboxPolicy& policy);

// The entries that make a child hold a nest for `policy` (see nest.hpp)
// instead of running a program.
std::vector<std::string> NestConfinement(const SandboxPolicy& policy);

// What a child's entries ask of it, for the exec trampoline.
struct Confinement {
  SandboxPolicy policy;
  bool holdNest = false;
};
base::Result<Confinement> DecodeConfinement(const std::vector<std::string>& entries);

}  // namespace korvane::sandbox
