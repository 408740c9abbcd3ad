#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace korvane::sandbox {

// The unprivileged user a program of a process run by root becomes.
struct Identity {
  uid_t uid = 0;
  gid_t gid = 0;
  // Its supplementary groups, and no others.
  std::vector<gid_t> groups = {};
};

// The user `user` with the groups of `groupNames` that exist as its only
// supplementary groups; nothing when there is no such user.
std::optional<Identity> LookUpIdentity(const std::string& user,
                                       const std::vector<std::string>& groupNames);

// Turns this root process into `identity` for good: every capability set
// emptied (bounding, permitted, effective, inheritable, ambient) and the
// secure bits locked so that neither uid 0 nor a change of user can bring
// one back. Irreversible.
base::Status BecomeIdentity(const Identity& identity);

// Every capability set emptied and the secure bits locked, as
// BecomeIdentity does, for a process that keeps its user, even root.
// Irreversible.
base::Status DropCapabilities();

// DropCapabilities, for a process not run by root that holds capabilities in
// a user namespace of its own, checked as BecomeIdentity checks.
base::Status GiveUpCapabilities();

// For a process that keeps its user: no capability may pass to what it
// runs (inheritable and ambient sets emptied), and CAP_SYS_PTRACE leaves
// the bounding set, when the process may drop it.
base::Status DropPassedCapabilities();

}  // namespace korvane::sandbox
