#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/context.hpp"
#include "base/exec_trampoline.hpp"
#include "base/live_children.hpp"
#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace korvane::base {

struct ChildProcessOptions {
  // Run as is: no shell, no PATH search. It is also the child's argv[0].
  // Empty only for a confinement that runs no program (a nest's holder).
  std::string program = {};
  // The arguments after argv[0].
  std::vector<std::string> args = {};
  // The child's whole environment, "NAME=value" each.
  std::vector<std::string> env = {};
  // Bytes kept of standard output and of standard error each; the rest is
  // read and dropped so that a chatty child never blocks.
  size_t output_limit = 1 << 20;
  // Handed to the child's confinement before the program runs (see
  // exec_trampoline.hpp); a confinement that cannot be entered fails the
  // start, naming the step. Empty: none.
  std::vector<std::string> confinement = {};
  // What the process list shows for the child until its program runs, and
  // for a program run in a relayed child, as long as that runs (with the
  // program's command line after it).
  std::string title = kTrampolineProgramName;
};

struct ChildExit {
  // The exit status (0-255), or -1 when a signal ended the child.
  int exit_code = 0;
  // The signal that ended the child, or 0.
  int signal = 0;
  std::string output;  // standard output
  std::string errors;  // standard error
  bool output_truncated = false;
  bool errors_truncated = false;
};

// One running program with empty standard input and captured standard output
// and standard error. The child starts with an empty signal mask and the
// default actions for SIGTERM, SIGINT and SIGPIPE, inherits no descriptor but
// the three standard ones, and never outlives this process: every exit
// through ExitProcess sends it SIGTERM, and it gets SIGKILL when the thread
// that started it ends, so that thread must outlive the child (Wait on it
// before letting the thread go). Destroying the object kills and reaps a child
// that is still running; no zombie and no descriptor is ever left behind.
class ChildProcess {
 public:
  static Result<std::unique_ptr<ChildProcess>> Start(const ChildProcessOptions& options);

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t Pid() const { return pid_; }

  // Sends `signal` to the child; no effect once it has ended.
  void Signal(int signal) const;

  // Whether the child has ended, at once and without waiting; its outcome
  // may take a moment more to be collected (Wait).
  bool Ended() const;

  // The outcome once the child has ended, its output has been collected and
  // it has been reaped; nothing when `ctx` is done first. An error is a wait
  // failure that is neither an exit status nor a signal.
  std::optional<Result<ChildExit>> Wait(const ContextPtr& ctx);

  // Public for std::make_unique only; use Start. Takes over a live child
  // (live_children.hpp) that runs its program.
  struct Private {};
  ChildProcess(Private, pid_t pid, UniqueFd pidfd, UniqueFd output, UniqueFd errors,
               size_t output_limit);

 private:
  void CollectAndReap(UniqueFd output, UniqueFd errors, size_t output_limit);

  const pid_t pid_;
  const UniqueFd pidfd_;
  std::mutex mutex_;
  std::condition_variable finished_;
  std::optional<Result<ChildExit>> outcome_;
  std::thread waiter_;
};

// How a child ended, for messages: "exited with status 3" or "killed by
// signal 4 (SIGILL)".
std::string DescribeExit(int exit_code, int signal);

// This process's environment, "NAME=value" each.
std::vector<std::string> CurrentEnvironment();

}  // namespace korvane::base
