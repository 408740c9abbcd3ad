#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "base/duration.hpp"
#include "e2e/local_pool_process.hpp"

namespace korvane::soak {

// Picks the next fault at random (from a seed, so a run can be repeated)
// and puts it on the local pool through its controls: faults on the pool
// API, on submissions only and on the assignment service (broken exchanges
// and hostile answers alike), the assignment refused for a few seconds, and
// the assigned node switched between the pool's HTTPS and plain-HTTP
// listeners.
class FaultSchedule {
 public:
  // `stall` must exceed the miner's request time-outs.
  FaultSchedule(const e2e::LocalPoolProcess& pool, uint64_t seed, base::Duration stall);

  // Restores a refused assignment when its time is up, then starts one new
  // fault, unless the one drawn cannot start now (an assignment already
  // refused, a submission fault too soon after the last).
  void Step();

  // Restores the assignment and the HTTPS node.
  void Settle();

  // How many times each kind of fault was started.
  const std::map<std::string, int64_t>& Started() const { return started_; }

 private:
  void QueueFault(const std::string& service, std::string_view fault, int64_t count,
                  const std::string& path = "");
  int64_t Between(int64_t low, int64_t high);

  const e2e::LocalPoolProcess& pool_;
  std::mt19937_64 random_;
  base::Duration stall_;
  std::optional<base::Clock::time_point> restore_at_;
  bool plain_node_ = false;
  int64_t judged_at_submit_fault_ = 0;  // submissions the pool had judged then
  std::map<std::string, int64_t> started_;
};

}  // namespace korvane::soak
