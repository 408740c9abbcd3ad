/*
 * Keeps one shared namespace nest for solver runs. ForRun reuses the live holder; otherwise it
 * requests a rebuild and waits on changed_ while the maker thread starts a new holder through
 * start_. One mutex guards all shared state. The maker drops that lock while it starts a process,
 * and a failed start delays the next try by the retry interval.
 */
#include "solver/solver_nest.hpp"

#include "base/logger.hpp"
#include "sandbox/nest.hpp"

namespace korvane::solver {
namespace {

std::string HowItEnded(base::ChildProcess& holder) {
  const auto outcome = *holder.Wait(base::Context::Background());
  // Only called for a holder already seen as ended; a failed wait is reported by its error text.
  return outcome ? base::DescribeExit(outcome->exit_code, outcome->signal) : outcome.error().Text();
}

}  // namespace

sandbox::SandboxPolicy InNest(sandbox::SandboxPolicy policy, const std::optional<NestPlace>& nest) {
  policy.nest = nest ? std::optional(nest->holder) : std::nullopt;
  return policy;
}

std::shared_ptr<SolverNest> SolverNest::Start(const sandbox::SandboxPolicy& policy, base::Duration retryInterval,
                                              StartFunction start) {
  auto nest = std::make_shared<SolverNest>(Private{}, policy, retryInterval, std::move(start));
  // The first nest is made synchronously; if that fails, the object and its thread are destroyed
  // and callers get null.
  if (!nest->ForRun()) return nullptr;
  return nest;
}

SolverNest::SolverNest(Private, const sandbox::SandboxPolicy& policy, base::Duration retryInterval,
                       StartFunction start)
    : policy_([&] {
        sandbox::SandboxPolicy own = policy;
        // Cleared so that the holder is not itself started inside an earlier nest.
        own.nest.reset();
        return own;
      }()),
      retryInterval_(retryInterval),
      start_(std::move(start)),
      maker_(&SolverNest::MakeOnRequest, this) {}

SolverNest::~SolverNest() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock so the maker cannot miss it between its predicate check and its wait;
    // join then lets any build in progress finish first.
    stopping_ = true;
  }
  changed_.notify_all();
  maker_.join();
}

std::optional<NestPlace> SolverNest::ForRun() {
  std::unique_lock lock(mutex_);
  if (holder_ && !holder_->Ended()) return place_;
  // A rebuild starts when a holder has ended, or when there is none and the retry time has passed;
  // otherwise the caller waits for a running build or gets nothing at once.
  if (!making_ && (holder_ || base::Clock::now() >= nextTry_)) {
    ended_ = std::move(holder_);
    place_.reset();
    making_ = true;
    changed_.notify_all();
  }
  changed_.wait(lock, [this] { return !making_; });
  return place_;
}

void SolverNest::MakeOnRequest() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return making_ || stopping_; });
    if (stopping_) return;
    Make(lock);
    making_ = false;
    changed_.notify_all();
  }
}

// Called and left with the lock held; runs that ask meanwhile wait for the
// outcome on `changed_`.
void SolverNest::Make(std::unique_lock<std::mutex>& lock) {
  // The ended holder is taken while locked, but logging it and starting the new one happen
  // unlocked.
  std::unique_ptr<base::ChildProcess> ended = std::move(ended_);
  lock.unlock();
  if (ended) {
    base::log::With("holder", HowItEnded(*ended))
        .Warning("⚠️ Solver sandbox: private namespaces ended - making them again");
    ended.reset();
  }
  auto made = start_(policy_);
  std::optional<NestPlace> place;
  if (made) {
    place = NestPlace{.holder = (*made)->Pid(),
                      .pidNamespace = sandbox::NestPidNamespace((*made)->Pid()).value_or("")};
  } else {
    base::log::WithError(made.error())
        .Warning("⚠️ Solver sandbox: private namespaces refused - the solver sees the host's files, "
                 "network and processes through Landlock and seccomp alone");
  }
  lock.lock();
  if (!made) {
    // holder_ is already null here, so runs get nothing until nextTry_: with a 30 s interval, a
    // failure at t=100 s delays the next try to t=130 s.
    nextTry_ = base::Clock::now() + retryInterval_;
    return;
  }
  holder_ = std::move(*made);
  place_ = std::move(place);
}

}  // namespace korvane::solver
