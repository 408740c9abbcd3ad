#pragma once

#include <string_view>

namespace korvane::trampoline {

// The last steps of the exec trampoline (base/exec_trampoline.hpp); both are
// safe in a child that shares its parent's memory, as after vfork.

// Writes `error` and the name of the failed `step` (base::kMaxStartErrorText
// bytes at most) to the start's status pipe and exits with status 127.
[[noreturn]] void ReportFailedStart(int error, std::string_view step = {});

// Replaces this process with the program opened as `fd`, given exactly
// `argv` and `envp`; reports a failure as above.
[[noreturn]] void RunProgram(int fd, char** argv, char** envp);

}  // namespace korvane::trampoline
