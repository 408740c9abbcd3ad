/*
 * A thread started by the constructor runs the miner in a loop. It starts the program, polls for
 * its exit and acts on kill and stop requests that other threads post through atomics, records
 * each exit under the mutex, and starts again. Stop sets stopping_ and joins, so stopped_in_time_
 * is read only after the thread has ended. If a start throws, the thread records one kNotStarted
 * exit and returns, and no later start is tried.
 */
#include "soak/miner_supervisor.hpp"

#include <signal.h>

#include <exception>
#include <memory>

#include "e2e/processes.hpp"

namespace korvane::soak {
namespace {

constexpr auto kPoll = std::chrono::milliseconds(100);

int64_t UnixMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

bool MinerExit::KilledOnRequest() const { return killed_at_unix_ms > 0 && signal == SIGKILL; }

// thread_ is the last member declared, so launch_, the atomics and the mutex are all constructed
// before Run begins on the new thread.
MinerSupervisor::MinerSupervisor(MinerLaunch launch)
    : launch_(std::move(launch)), thread_([this] { Run(); }) {}

// Stop joins the thread, so Run never touches a destroyed object.
MinerSupervisor::~MinerSupervisor() { Stop(); }

bool MinerSupervisor::Stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  return stopped_in_time_;
}

std::vector<MinerExit> MinerSupervisor::Exits() const {
  std::lock_guard lock(mutex_);
  return exits_;
}

void MinerSupervisor::Run() {
  while (!stopping_) {
    std::unique_ptr<base::ChildProcess> miner;
    kill_requested_ = false;  // a request belongs to the process it was made for
    try {
      miner = e2e::StartProgram(launch_.program, launch_.args, launch_.env);
    } catch (const std::exception&) {
      std::lock_guard lock(mutex_);
      exits_.push_back({.exit_code = kNotStarted});
      return;
    }
    pid_ = miner->Pid();
    ++starts_;
    int64_t killed_at_unix_ms = 0;
    std::optional<base::Clock::time_point> stop_deadline;
    std::optional<base::ChildExit> exit;
    // Each pass of the loop checks the requests between waits, so a kill or stop takes effect
    // within one kPoll period.
    while (!(exit = e2e::WaitForExit(*miner, kPoll))) {
      // exchange(false) uses up the request. killed_at_unix_ms limits it to one counted SIGKILL
      // per process, and no kill request is acted on once stopping has begun.
      if (kill_requested_.exchange(false) && killed_at_unix_ms == 0 && !stopping_) {
        killed_at_unix_ms = UnixMilliseconds();
        miner->Signal(SIGKILL);
        ++kills_;
      }
      // SIGTERM goes out once, and the deadline is set from that moment.
      if (stopping_ && !stop_deadline) {
        miner->Signal(SIGTERM);
        stop_deadline = base::Clock::now() + launch_.stop_limit;
      }
      // Past the deadline, SIGKILL is sent again on every poll until the exit shows up.
      if (stop_deadline && base::Clock::now() > *stop_deadline) {
        stopped_in_time_ = false;
        miner->Signal(SIGKILL);
      }
    }
    pid_ = 0;
    const std::chrono::duration<double> at = base::Clock::now() - started_;
    {
      std::lock_guard lock(mutex_);
      exits_.push_back({exit->exit_code, exit->signal, at.count(), killed_at_unix_ms});
    }
    // A signal death has exit code -1, so it also waits restart_delay; only status 0 restarts at
    // once.
    if (exit->exit_code != 0 && !stopping_) std::this_thread::sleep_for(launch_.restart_delay);
  }
}

}  // namespace korvane::soak
