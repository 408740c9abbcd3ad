#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::base {

// posix_spawn cannot give a child a parent-death signal or a sandbox, so
// every child starts as the exec trampoline, a small program of its own
// (kTrampolineProgramName; trampoline_location.hpp finds it). It asks for SIGKILL on
// the death of its parent, opens the program (the confinement may make it a
// user who cannot reach the program's folder), takes its confinement, if it
// has one, and then replaces itself with the program through that
// descriptor, which receives exactly the argument list and environment
// meant for it (the parent-death signal and the confinement survive
// execve).
//
// Argument list of the trampoline, which is what the process list shows
// while it runs (for a relayed program, as long as the program runs):
//   [0] its title: what the process is, for people
//   [1] the program path, run as is (no PATH search), and its argv[0]
//   [2] and on: the program's own arguments
// A confinement that runs no program (a nest's holder) has the title alone.
//
// Descriptors:
//   kExecStatusFd: a pipe to the parent. The trampoline writes the errno of
//     a failed start there (an int), followed by at most kMaxStartErrorText
//     bytes naming the step that failed, if it can, and exits with status
//     127; a successful execve closes it without writing.
//   kStartDescriptionFd: a sealed anonymous file with the start's
//     description (EncodeTrampolineStart), read and closed first.
//   kPreparedEnvironmentFd: for a start prepared ahead of its run, a socket
//     on which the parent sends the program's environment
//     (EncodePreparedEnvironment) once the run is due; the trampoline waits
//     for it once it is confined, and runs nothing if the message is cut
//     short. Otherwise the program gets the trampoline's own environment.
//   kTrampolineFileFd: the trampoline's own file, which the parent opened
//     once and runs it through (/proc/self/fd/<kTrampolineFileFd>); closed
//     first.
inline constexpr const char* kTrampolineProgramName = "korvane-exec-trampoline";
inline constexpr int kExecStatusFd = 3;
inline constexpr int kStartDescriptionFd = 4;
inline constexpr int kPreparedEnvironmentFd = 5;
inline constexpr int kTrampolineFileFd = 6;
inline constexpr size_t kMaxStartErrorText = 512;

// What the trampoline is told beside its argument list.
struct TrampolineStart {
  // The parent's process ID (a parent that died before the trampoline
  // asked for its death signal is noticed this way).
  pid_t parent = 0;
  // Whether the environment comes later on kPreparedEnvironmentFd.
  bool prepared = false;
  // Handed to the confinement (sandbox/child_confinement.hpp); empty: none.
  std::vector<std::string> confinement = {};
};

std::string EncodeTrampolineStart(const TrampolineStart& start);
std::optional<TrampolineStart> DecodeTrampolineStart(std::string_view bytes);

// "<length>:" and the "NAME=value" entries, each ended by a NUL byte, the
// length counting them; at most kMaxPreparedEnvironment bytes of entries
// (the kernel would refuse to run a program with more). Decoding gives the
// entries, NUL bytes included, of a message neither cut short nor longer.
inline constexpr size_t kMaxPreparedEnvironment = 4 << 20;
std::string EncodePreparedEnvironment(const std::vector<std::string>& environment);
std::optional<std::string_view> DecodePreparedEnvironment(std::string_view message);

}  // namespace korvane::base
