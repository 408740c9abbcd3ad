#pragma once

#include <memory>

#include "poolclient/manager.hpp"
#include "workerpool/credential_provider.hpp"

namespace korvane::miner {

// Lets the work generator read the epoch and the credentials from the pool
// manager without either side knowing the other.
class CredentialAdapter : public workerpool::CredentialProvider {
 public:
  explicit CredentialAdapter(std::shared_ptr<poolclient::Manager> manager)
      : manager_(std::move(manager)) {}

  std::string GetComputorPK() override { return manager_->GetComputorPK(); }
  int64_t GetCurrentEpoch() override { return manager_->GetCurrentEpoch(); }
  std::string GetSegmentVRHash() override { return manager_->GetSegmentVRHash(); }
  std::pair<std::string, std::string> GetSignerCredentials() override {
    return manager_->GetSignerCredentials();
  }

 private:
  const std::shared_ptr<poolclient::Manager> manager_;
};

}  // namespace korvane::miner
