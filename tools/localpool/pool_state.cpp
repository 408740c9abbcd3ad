/*
 * Implements PoolState with a single mutex guarding every field; each method holds it for its
 * whole body. Current returns a copy, so callers work on a consistent snapshot while the epoch may
 * move on.
 */
#include "localpool/pool_state.hpp"

#include "base/logger.hpp"

namespace korvane::localpool {

// Fresh credentials for the first epoch; a failure to make them is passed out.
base::Result<std::unique_ptr<PoolState>> PoolState::New(int64_t first_epoch) {
  auto credentials = NewEpochCredentials(first_epoch);
  if (!credentials) return base::Fail(credentials.error());
  return WithCredentials(std::move(*credentials));
}

std::unique_ptr<PoolState> PoolState::WithCredentials(EpochCredentials credentials) {
  return std::unique_ptr<PoolState>(new PoolState(std::move(credentials)));
}

EpochCredentials PoolState::Current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

base::Result<EpochCredentials> PoolState::AdvanceEpoch(std::string_view reason) {
  // Made before taking the lock, so a failure leaves the epoch unchanged.
  auto vr_hash = NewRandomBase58(kSegmentVRHashSize);
  if (!vr_hash)
    return base::Fail(base::Error::Wrap("failed to advance the epoch", vr_hash.error()));
  EpochCredentials next;
  {
    std::lock_guard lock(mutex_);
    // The epoch and its hash change together under the lock, so no reader sees the new epoch with
    // the old hash; 300 becomes 301.
    current_.epoch += 1;
    current_.segment_vr_hash = *vr_hash;
    next = current_;
  }
  // Logged after the lock is released, from the copy.
  base::log::With("epoch", next.epoch)
      .With("previous_epoch", next.epoch - 1)
      .With("reason", reason)
      .Info("Epoch advanced");
  return next;
}

bool PoolState::Register(const WorkerIdentity& worker) {
  std::lock_guard lock(mutex_);
  // `second` is true for an insertion and false when an existing entry was replaced.
  return workers_.insert_or_assign(worker.worker_pk, worker).second;
}

bool PoolState::IsRegistered(const std::string& worker_pk) const {
  std::lock_guard lock(mutex_);
  return workers_.contains(worker_pk);
}

void PoolState::AddNotTrainer(int64_t count) {
  std::lock_guard lock(mutex_);
  not_trainer_pending_ += count;
}

bool PoolState::TakeNotTrainer() {
  std::lock_guard lock(mutex_);
  // The counter never goes below zero.
  if (not_trainer_pending_ == 0) return false;
  --not_trainer_pending_;
  return true;
}

bool PoolState::CreditedBefore(const std::string& solution_hash, bool credit) {
  std::lock_guard lock(mutex_);
  // The check and the insert happen under one lock, so two concurrent submissions of one hash
  // cannot both see it as new.
  if (credited_.contains(solution_hash)) return true;
  if (credit) credited_.insert(solution_hash);
  return false;
}

void PoolState::CountVerdict(std::string_view verdict) {
  std::lock_guard lock(mutex_);
  auto found = verdicts_.find(verdict);
  // std::less<> lets find take the string_view directly; a std::string is built only for a new
  // verdict name.
  if (found == verdicts_.end()) found = verdicts_.emplace(std::string(verdict), 0).first;
  ++found->second;
}

nlohmann::json PoolState::Summary() const {
  std::lock_guard lock(mutex_);
  nlohmann::json verdicts = nlohmann::json::object();
  // The std::map keeps the verdict names in sorted order in the summary.
  for (const auto& [name, count] : verdicts_) verdicts[name] = count;
  return {{"epoch", current_.epoch},
          {"workers", workers_.size()},
          {"not_trainer_pending", not_trainer_pending_},
          {"verdicts", verdicts}};
}

}  // namespace korvane::localpool
