#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.hpp"
#include "e2e/local_pool_process.hpp"

namespace korvane::soak {

// Picks the next fault at random (from a seed, so a run can be repeated)
// and puts it on the local pool through its controls: faults on the pool
// API, on submissions only and on the assignment service (broken exchanges
// and hostile answers alike), the assignment refused for a few seconds, and
// the assigned node switched between the pool's HTTPS and plain-HTTP
// listeners. Besides, every 30 to 60 seconds (the first within 20), the
// whole pool API goes down for a few seconds: 502 pages or dropped
// connections.
class FaultSchedule {
 public:
  // `stall` must exceed the miner's request time-outs.
  FaultSchedule(const e2e::LocalPoolProcess& pool, uint64_t seed, base::Duration stall);

  // Restores a refused assignment when its time is up, starts an outage
  // when one is due, then starts one new fault, unless the one drawn cannot
  // start now (an assignment already refused, a submission fault too soon
  // after the last).
  void Step();

  // Restores the assignment and the HTTPS node.
  void Settle();

  // How many times each kind of fault was started.
  const std::map<std::string, int64_t>& Started() const { return started_; }

 private:
  void QueueFault(const std::string& service, std::string_view fault, int64_t count,
                  const std::string& path = "");
  void QueueSubmissionFault(std::string_view fault);
  void StartOutageWhenDue();
  int64_t Between(int64_t low, int64_t high);

  const e2e::LocalPoolProcess& pool_;
  std::mt19937_64 random_;
  base::Duration stall_;
  std::optional<base::Clock::time_point> restore_at_;
  bool plain_node_ = false;
  std::optional<base::Clock::time_point> next_outage_;
  // Submissions the pool had judged when the last submission fault was
  // queued; below any count at first, so the run's first submission can
  // meet one.
  int64_t judged_at_submit_fault_ = -1;
  std::map<std::string, int64_t> started_;
};

// When, counted from the start of a fault phase of `length`, the miner gets
// SIGKILL at random: one moment per 150 s of the phase, at least one, drawn
// from `seed` within its first 40 %, in order. The rest of the phase can
// belong to one process, whose memory and descriptors are then judged.
std::vector<base::Duration> KillMoments(uint64_t seed, base::Duration length);

}  // namespace korvane::soak
