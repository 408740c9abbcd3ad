#pragma once

#include "base/result.hpp"
#include "sandbox/sandbox_policy.hpp"

namespace korvane::sandbox {

// The first ABI whose rules reach connections to named Unix sockets.
inline constexpr int kFirstUnixSocketAbi = 9;

// The best Landlock ABI this kernel offers; 0 when it has none (too old,
// or Landlock not enabled).
int LandlockAbi();

// Restricts this process and everything it starts to the policy's paths
// with Landlock at `policy.landlockAbi`: files everywhere else, and from ABI
// 4 every TCP bind and connect, from ABI 6 signals and abstract Unix sockets
// reaching outside, and from ABI 9 connections to named Unix sockets outside
// the folders granted read-write. Irreversible. Needs no_new_privs first.
base::Status RestrictWithLandlock(const SandboxPolicy& policy);

}  // namespace korvane::sandbox
