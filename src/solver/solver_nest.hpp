#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/child_process.hpp"
#include "base/duration.hpp"
#include "base/result.hpp"
#include "sandbox/sandbox_policy.hpp"

namespace korvane::solver {

// Where a run goes: the nest's holder, whose namespaces it joins, and the
// nest's PID namespace as /proc names it (sandbox::kNestPidNamespaceVariable
// tells the run; empty when it could not be read).
struct NestPlace {
  pid_t holder = 0;
  std::string pidNamespace;
};

// `policy` for a run in `nest`; in none, without one.
sandbox::SandboxPolicy InNest(sandbox::SandboxPolicy policy, const std::optional<NestPlace>& nest);

// The private namespaces the solver's runs share (see sandbox/nest.hpp),
// made again when their holder has ended (the OOM killer, an operator, a
// crash), so that a long-running miner heals without a restart. Where a new
// nest cannot be made, the runs go without namespaces (a warning) and the
// next try comes after the retry interval at the earliest. Nests are made
// on a thread of this object's own, which the holder's parent-death signal
// ties it to: a nest lives as long as this object and ends with it.
// Any number of runs may ask at once; at most one nest is made at a time.
class SolverNest {
 public:
  using StartFunction =
      std::function<base::Result<std::unique_ptr<base::ChildProcess>>(const sandbox::SandboxPolicy&)>;

  // The runs' nest for `policy` (whose own nest is ignored), made now with
  // `start`; null, after the warning, where namespaces are refused.
  static std::shared_ptr<SolverNest> Start(const sandbox::SandboxPolicy& policy, base::Duration retryInterval,
                                           StartFunction start);

  ~SolverNest();
  SolverNest(const SolverNest&) = delete;
  SolverNest& operator=(const SolverNest&) = delete;

  // The nest a run about to start enters: the one in place while its holder
  // lives, else a new one (the caller waits while it is made); nothing when
  // none could be made. Cheap while the holder lives: no process is started.
  std::optional<NestPlace> ForRun();

  // Public for std::make_shared only; use Start.
  struct Private {};
  SolverNest(Private, const sandbox::SandboxPolicy& policy, base::Duration retryInterval, StartFunction start);

 private:
  void MakeOnRequest();
  void Make(std::unique_lock<std::mutex>& lock);

  const sandbox::SandboxPolicy policy_;
  const base::Duration retryInterval_;
  const StartFunction start_;

  std::mutex mutex_;
  std::condition_variable changed_;
  // The nest in place, or null.
  std::unique_ptr<base::ChildProcess> holder_;
  std::optional<NestPlace> place_;
  // A holder that has ended, handed to the making thread.
  std::unique_ptr<base::ChildProcess> ended_;
  bool making_ = false;
  bool stopping_ = false;
  base::Clock::time_point nextTry_ = base::Clock::time_point::min();
  std::thread maker_;
};

}  // namespace korvane::solver
