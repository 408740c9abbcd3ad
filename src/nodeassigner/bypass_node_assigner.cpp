/*
 * Implements the node-assigner interface over one fixed URL. Every query reads it under a shared
 * lock and treats an empty URL as the only failure, so start, initial assignment, compliance and
 * status all agree on whether a URL is set.
 */
#include "nodeassigner/bypass_node_assigner.hpp"

#include <mutex>

#include "base/logger.hpp"

namespace korvane::nodeassigner {

namespace log = base::log;

BypassNodeAssigner::BypassNodeAssigner(std::string nodeURL) : nodeURL(std::move(nodeURL)) {}

std::shared_ptr<BypassNodeAssigner> NewBypassNodeAssigner(std::string nodeURL) {
  return std::make_shared<BypassNodeAssigner>(std::move(nodeURL));
}

// Returns a copy taken under the shared lock, so callers never hold a reference into the guarded
// string.
std::string BypassNodeAssigner::url() const {
  std::shared_lock lock(mu);
  return nodeURL;
}

base::Status BypassNodeAssigner::Start(const base::ContextPtr&) {
  const std::string url = this->url();
  if (url.empty()) {
    log::Error("❌ Bypass NodeAssigner started but no direct node URL configured");
    return base::Fail("no direct node URL configured");
  }
  log::Info("🎯 Bypass NodeAssigner initialized with direct URL: {}", url);
  return {};
}

base::Status BypassNodeAssigner::Stop() {
  log::Debug("Bypass NodeAssigner stopped");
  return {};
}

std::string BypassNodeAssigner::GetNodeURL() { return url(); }

// There is nothing to wait for; the call returns at once.
base::Result<std::string> BypassNodeAssigner::WaitForInitialAssignment(const base::ContextPtr&) {
  const std::string url = this->url();
  if (url.empty()) {
    return base::Fail("bypass node assigner initialized but no direct node URL configured");
  }
  log::Info("🎯 Bypass mode - using direct URL: {}", url);
  return url;
}

// The URL itself is the compliance result, which always passes while it is set.
base::Result<std::string> BypassNodeAssigner::ValidateMiningCompliance() {
  const std::string url = this->url();
  if (url.empty()) return base::Fail("no direct node URL configured for bypass mode");
  return url;
}

// Recovery mode has no effect here: the reason is ignored and the call always succeeds.
base::Status BypassNodeAssigner::ForceRecoveryMode(const std::string&) { return {}; }

base::Status BypassNodeAssigner::ForceComplianceCheck() {
  auto compliant = ValidateMiningCompliance();
  if (!compliant) return base::Fail(compliant.error());
  return {};
}

bool BypassNodeAssigner::IsAssignmentValid() { return !url().empty(); }

AssignmentStatus BypassNodeAssigner::GetAssignmentStatus() {
  AssignmentStatus status;
  status.NodeURL = url();
  status.Valid = !status.NodeURL.empty();
  status.Reason = status.Valid ? "Direct node URL configured" : "No direct node URL configured";
  return status;
}

}  // namespace korvane::nodeassigner
