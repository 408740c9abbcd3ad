#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "localpool/credentials.hpp"

namespace korvane::localpool {

struct WorkerIdentity {
  std::string worker;
  std::string worker_pk;
  std::string miner;
};

// Everything the pool API and the control interface share: the epoch and its
// credentials, the registered workers, pending "not_trainer" answers, the
// solutions credited so far and the verdict counts. Safe for concurrent use.
class PoolState {
 public:
  static base::Result<std::unique_ptr<PoolState>> New(int64_t first_epoch);
  // Starts from the given epoch and credentials instead of fresh ones.
  static std::unique_ptr<PoolState> WithCredentials(EpochCredentials credentials);

  EpochCredentials Current() const;

  // Moves to the next epoch with a fresh segment VR hash; the signer and
  // computor keys stay. `reason` goes into the log record.
  base::Result<EpochCredentials> AdvanceEpoch(std::string_view reason);

  // Records a registration; true when the worker key had not registered before.
  bool Register(const WorkerIdentity& worker);
  bool IsRegistered(const std::string& worker_pk) const;

  void AddNotTrainer(int64_t count);
  // Consumes one pending "not_trainer" answer; false when none is pending.
  bool TakeNotTrainer();

  // True when the solution with this hash was credited before. Otherwise,
  // with `credit`, records it as credited in the same step, so that of two
  // submissions of one solution at the same time only one is credited.
  bool CreditedBefore(const std::string& solution_hash, bool credit);

  void CountVerdict(std::string_view verdict);

  // Epoch, worker and verdict counts, pending answers (no credentials).
  nlohmann::json Summary() const;

 private:
  explicit PoolState(EpochCredentials credentials) : current_(std::move(credentials)) {}

  mutable std::mutex mutex_;
  EpochCredentials current_;
  std::map<std::string, WorkerIdentity> workers_;  // by worker key
  int64_t not_trainer_pending_ = 0;
  std::set<std::string> credited_;  // solution hashes
  std::map<std::string, int64_t, std::less<>> verdicts_;
};

}  // namespace korvane::localpool
