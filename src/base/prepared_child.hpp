#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "base/child_process.hpp"
#include "base/result.hpp"
#include "base/trampoline_spawn.hpp"

namespace korvane::base {

// A child started ahead of its run: its exec trampoline starts and takes the
// child's confinement while the caller does other work, so that Run then
// starts the program alone, with the environment known only then. It is a
// live child from the start (an exit through ExitProcess sends it SIGTERM),
// dies with this process and with the thread that prepared it, which must be
// the one that runs it, and one never run is killed and reaped with the
// object.
class PreparedChild {
 public:
  // `options` without their environment, which Run gives.
  static Result<std::unique_ptr<PreparedChild>> Prepare(const ChildProcessOptions& options);

  PreparedChild(const PreparedChild&) = delete;
  PreparedChild& operator=(const PreparedChild&) = delete;
  ~PreparedChild();

  // Whether it still waits, prepared for `options` (their environment
  // aside) and the program file that now lies at their path.
  bool Fits(const ChildProcessOptions& options) const;

  // Runs the program with `environment`, as ChildProcess::Start runs it;
  // fails as that start would, or with why the preparation failed (a
  // confinement that could not be entered, a nest gone meanwhile). Once.
  Result<std::unique_ptr<ChildProcess>> Run(const std::vector<std::string>& environment);

  // Which file a path named: a new program at the path is another file.
  struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    int64_t changed_ns = 0;
    bool operator==(const FileIdentity&) const = default;
  };

  // Public for std::make_unique only; use Prepare.
  struct Private {};
  PreparedChild(Private, ChildProcessOptions options, FileIdentity program, SpawnedTrampoline trampoline);

 private:
  // Not ended meanwhile.
  bool Waiting() const;

  const ChildProcessOptions options_;
  const FileIdentity program_;
  SpawnedTrampoline trampoline_;
};

// Starts `options` as ChildProcess::Start does, from the child this thread
// prepared at its previous call when that Fits them, and afresh otherwise
// (also when the prepared start failed); then, once the program runs,
// prepares this thread's next child for the same options. The gap between
// one run and the next is then the program's own start. The prepared child
// waits, confined, until this thread's next call or its end.
Result<std::unique_ptr<ChildProcess>> StartAndPrepareNext(const ChildProcessOptions& options);

}  // namespace korvane::base
