#pragma once

#include <memory>
#include <shared_mutex>
#include <string>

#include "nodeassigner/node_assigner.hpp"

namespace korvane::nodeassigner {

// Hands out a node URL configured by the operator. Nothing is ever
// re-confirmed: with a URL the miner is always allowed to mine.
class BypassNodeAssigner : public NodeAssigner {
 public:
  explicit BypassNodeAssigner(std::string nodeURL);

  base::Status ForceComplianceCheck() override;
  base::Status ForceRecoveryMode(const std::string& reason) override;
  AssignmentStatus GetAssignmentStatus() override;
  std::string GetNodeURL() override;
  bool IsAssignmentValid() override;
  base::Status Start(const base::ContextPtr& ctx) override;
  base::Status Stop() override;
  base::Result<std::string> ValidateMiningCompliance() override;
  base::Result<std::string> WaitForInitialAssignment(const base::ContextPtr& ctx) override;

 private:
  std::string url() const;

  mutable std::shared_mutex mu;
  std::string nodeURL;
};

std::shared_ptr<BypassNodeAssigner> NewBypassNodeAssigner(std::string nodeURL);

}  // namespace korvane::nodeassigner
