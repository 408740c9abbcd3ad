#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace korvane::base {

// posix_spawn cannot give a child a parent-death signal or a sandbox, so
// children are started as a copy of this very executable under the name
// kExecTrampolineName. Before main runs, that copy asks for SIGKILL on the
// death of its parent, opens the program (the confinement may make it a user
// who cannot reach the program's folder), takes the confinement step with
// the entries it was given, if any, and then replaces itself with the real
// program through that descriptor, which
// receives exactly the argument list and environment meant for it (the
// parent-death signal and the confinement survive execve).
//
// Argument list of the copy:
//   [0] kExecTrampolineName
//   [1] the parent's process ID in decimal (a parent that died before the
//       signal was armed is noticed this way)
//   [2] K, the number of confinement entries that follow (0: none)
//   [3] to [2+K] the entries (ChildProcessOptions::confinement)
//   [3+K] the program path, run as is (no PATH search)
//   [4+K] and on: the program's own argument list, starting with its argv[0]
//
// Descriptor kExecStatusFd is a pipe to the parent: the copy writes the errno
// of a failed start there (an int), followed by at most
// kMaxStartErrorText bytes naming the step that failed, if it can, and
// exits with status 127; a successful execve closes it without writing.
inline constexpr const char* kSelfExecutable = "/proc/self/exe";
inline constexpr int kExecStatusFd = 3;
inline constexpr size_t kMaxStartErrorText = 512;
extern const char kExecTrampolineName[];

// Where the confined program runs.
enum class ProgramPlace {
  kThisProcess,
  // A child of this copy, which stays as its relay (program_relay.hpp): for a
  // confinement whose namespaces only children enter.
  kRelayedChild,
};

// What confines a child, given its confinement entries: irreversible, run in
// the single-threaded copy before main. The library that makes the entries
// sets it from a constructor of priority kConfinementStepPriority, which runs
// before the copy's own; a copy given entries without a step fails its start
// rather than run the program unconfined. A step may also never return,
// keeping the copy for a task of its own; it closes kExecStatusFd itself
// where an exec would have closed it.
using ConfinementStep = Result<ProgramPlace> (*)(const std::vector<std::string>& entries);
void SetConfinementStep(ConfinementStep step);
inline constexpr int kConfinementStepPriority = 200;

}  // namespace korvane::base
