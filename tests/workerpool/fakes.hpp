/*
 * Test doubles for the worker pool. FakeSolver passes each Solve call to a function the test
 * supplies. FakeCredentials serves values the test can replace at any time and records the name of
 * each getter called. Both the values and that record sit under one mutex, so tests running worker
 * threads can check which credentials were read and in what order.
 */
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "workerpool/credential_provider.hpp"
#include "workerpool/solver_interface.hpp"

namespace korvane::workerpool {

// A solver whose runs are whatever the test says.
class FakeSolver : public SolverInterface {
 public:
  using SolveFunc = std::function<base::Result<SolverResult>(const base::ContextPtr&,
                                                             const std::vector<uint8_t>&)>;
  // The function is copied into the solver, so anything it captures by reference must outlive
  // every Solve call.
  explicit FakeSolver(SolveFunc solve) : solve_(std::move(solve)) {}

  base::Result<SolverResult> Solve(const base::ContextPtr& ctx,
                                   const std::vector<uint8_t>& solSeed) override {
    return solve_(ctx, solSeed);
  }
  // Always reports the solver as valid.
  base::Status ValidateSolver() override { return {}; }

 private:
  SolveFunc solve_;
};

// Live credentials that the test can change, recording the order of reads.
class FakeCredentials : public CredentialProvider {
 public:
  struct Values {
    int64_t epoch = 0;
    std::string signerPK, signerPOP, computorPK, segmentVRHash;
  };

  // Replaces every value at once under the lock, so a single getter never sees part of the old set
  // and part of the new.
  void Set(Values values) {
    std::lock_guard lock(mu_);
    values_ = std::move(values);
  }
  // Returns a copy, so the test can inspect it while workers keep reading.
  std::vector<std::string> Reads() const {
    std::lock_guard lock(mu_);
    return reads_;
  }

  std::string GetComputorPK() override { return Read("computor", &Values::computorPK); }
  int64_t GetCurrentEpoch() override {
    std::lock_guard lock(mu_);
    reads_.push_back("epoch");
    return values_.epoch;
  }
  std::string GetSegmentVRHash() override { return Read("vr_hash", &Values::segmentVRHash); }
  // Both keys are read under one lock, so they always come from the same Set. The pair is recorded
  // as a single "signer" read.
  std::pair<std::string, std::string> GetSignerCredentials() override {
    std::lock_guard lock(mu_);
    reads_.push_back("signer");
    return {values_.signerPK, values_.signerPOP};
  }

 private:
  // The member pointer picks which string field to return. This serves the getters that each read
  // one string; the epoch and the signer pair are read directly.
  std::string Read(const char* name, std::string Values::*field) {
    std::lock_guard lock(mu_);
    reads_.push_back(name);
    return values_.*field;
  }

  // mutable so the const Reads() can lock it.
  mutable std::mutex mu_;
  Values values_;
  std::vector<std::string> reads_;
};

}  // namespace korvane::workerpool
