#include "soak/miner_supervisor.hpp"

#include <signal.h>

#include <exception>
#include <memory>

#include "e2e/processes.hpp"

namespace korvane::soak {
namespace {

constexpr auto kPoll = std::chrono::milliseconds(100);

}  // namespace

MinerSupervisor::MinerSupervisor(MinerLaunch launch)
    : launch_(std::move(launch)), thread_([this] { Run(); }) {}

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
    try {
      miner = e2e::StartProgram(launch_.program, launch_.args, launch_.env);
    } catch (const std::exception&) {
      std::lock_guard lock(mutex_);
      exits_.push_back({.exit_code = kNotStarted});
      return;
    }
    pid_ = miner->Pid();
    ++starts_;
    std::optional<base::Clock::time_point> stop_deadline;
    std::optional<base::ChildExit> exit;
    while (!(exit = e2e::WaitForExit(*miner, kPoll))) {
      if (stopping_ && !stop_deadline) {
        miner->Signal(SIGTERM);
        stop_deadline = base::Clock::now() + launch_.stop_limit;
      }
      if (stop_deadline && base::Clock::now() > *stop_deadline) {
        stopped_in_time_ = false;
        miner->Signal(SIGKILL);
      }
    }
    pid_ = 0;
    const std::chrono::duration<double> at = base::Clock::now() - started_;
    {
      std::lock_guard lock(mutex_);
      exits_.push_back({exit->exit_code, exit->signal, at.count()});
    }
    if (exit->exit_code != 0 && !stopping_) std::this_thread::sleep_for(launch_.restart_delay);
  }
}

}  // namespace korvane::soak
