#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/duration.hpp"

namespace korvane::soak {

// The exit code recorded when the miner could not be started at all.
inline constexpr int kNotStarted = -2;

struct MinerExit {
  int exit_code = 0;  // -1 when a signal ended it, kNotStarted
  int signal = 0;
  double at_seconds = 0;  // since the supervisor started
  // When Kill's SIGKILL went out to this process, Unix time in
  // milliseconds; 0 when it was not asked for.
  int64_t killed_at_unix_ms = 0;

  // Ended by the SIGKILL that Kill asked for, not by anything else.
  bool KilledOnRequest() const;
};

struct MinerLaunch {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::string> env;
  base::Duration restart_delay = std::chrono::seconds(1);  // after an exit other than 0
  base::Duration stop_limit = std::chrono::seconds(30);    // SIGTERM to exit, then SIGKILL
};

// Runs the miner the way systemd with Restart=always would: every exit is
// recorded and followed by a fresh start, at once after status 0 (an epoch
// change) and after a pause otherwise. On request it kills the running
// miner with SIGKILL, as a power cut or the OOM killer would.
class MinerSupervisor {
 public:
  explicit MinerSupervisor(MinerLaunch launch);
  ~MinerSupervisor();
  MinerSupervisor(const MinerSupervisor&) = delete;
  MinerSupervisor& operator=(const MinerSupervisor&) = delete;

  // The running miner's process ID, 0 between runs.
  pid_t CurrentPid() const { return pid_.load(); }
  int64_t Starts() const { return starts_.load(); }

  // Asks for SIGKILL to the running miner within a poll period. A request
  // made while no miner runs, or that its exit overtakes, is dropped: Kills
  // tells whether it went out.
  void Kill() { kill_requested_ = true; }
  int64_t Kills() const { return kills_.load(); }

  // Sends SIGTERM to the running miner and starts no other; gives false when
  // it had to be killed because it did not exit within stop_limit.
  bool Stop();

  std::vector<MinerExit> Exits() const;

 private:
  void Run();

  const MinerLaunch launch_;
  const base::Clock::time_point started_ = base::Clock::now();
  std::atomic<pid_t> pid_{0};
  std::atomic<int64_t> starts_{0};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> kill_requested_{false};
  std::atomic<int64_t> kills_{0};
  bool stopped_in_time_ = true;  // written by the thread, read after join
  mutable std::mutex mutex_;
  std::vector<MinerExit> exits_;
  std::thread thread_;
};

}  // namespace korvane::soak
