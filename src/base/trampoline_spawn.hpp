#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "base/child_process.hpp"
#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace korvane::base {

// A child's exec trampoline (exec_trampoline.hpp), started and not yet known
// to run its program. Its ends of the pipes are the parent's: the child's
// are closed.
struct SpawnedTrampoline {
  pid_t pid = 0;
  UniqueFd pidfd;
  UniqueFd output;  // the program's standard output
  UniqueFd errors;  // and standard error
  UniqueFd status;  // the start's status pipe
  // For a prepared start: where the program's environment goes.
  UniqueFd environment;
};

// Starts the trampoline for `options` with the program's `environment`, or,
// when there is none, prepared: confined and waiting for the environment
// (SendEnvironment). The child is one of the live children from here on.
Result<SpawnedTrampoline> SpawnTrampoline(const ChildProcessOptions& options,
                                          const std::vector<std::string>* environment);

// Hands a prepared trampoline the program's environment. A trampoline that
// has already ended does not take it: AwaitProgram then tells why.
void SendEnvironment(SpawnedTrampoline& trampoline, const std::vector<std::string>& environment);

// Waits until the trampoline runs the program (the status pipe closes
// unwritten) and gives the running child; otherwise kills and reaps it and
// gives why it could not start, naming the program.
Result<std::unique_ptr<ChildProcess>> AwaitProgram(SpawnedTrampoline trampoline,
                                                  const ChildProcessOptions& options);

// Kills and reaps a trampoline that will never run its program.
void Discard(SpawnedTrampoline& trampoline);

}  // namespace korvane::base
