#pragma once

#include <sys/types.h>

#include "base/exec_trampoline.hpp"

namespace korvane::trampoline {

// The first steps of the exec trampoline (base/exec_trampoline.hpp); each
// fails the start (program_start.hpp) when it cannot be done.

// The start's description, from its sealed file, which is closed then.
base::TrampolineStart ReadStartDescription();

// Asks for SIGKILL on the death of `parent`, which must still be alive. A
// change of user or group clears the request, so a confinement that changes
// them is followed by another.
void DieWithParent(pid_t parent);

// Opened before the confinement, which may make this process a user who
// cannot reach the program's folder; the kernel still checks, as it runs
// it, that the user and the sandbox may run the program. The descriptor
// lies above those the confinement places.
int OpenProgram(const char* path);

// The environment of a prepared start, once the parent sends it: entries
// that live as long as the process. A message cut short (the parent called
// the start off) fails the start.
char** ReceiveEnvironment();

}  // namespace korvane::trampoline
