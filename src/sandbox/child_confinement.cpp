#include "sandbox/child_confinement.hpp"

namespace korvane::sandbox {
namespace {

// The first entry of a child that is to hold a nest rather than run a program.
constexpr const char* kHoldNest = "hold-nest";

}  // namespace

std::vector<std::string> ChildConfinement(const SandboxPolicy& policy) {
  return EncodeSandboxPolicy(policy);
}

std::vector<std::string> NestConfinement(const SandboxPolicy& policy) {
  std::vector<std::string> entries = {kHoldNest};
  for (std::string& entry : EncodeSandboxPolicy(policy)) entries.push_back(std::move(entry));
  return entries;
}

base::Result<Confinement> DecodeConfinement(const std::vector<std::string>& entries) {
  const bool holdNest = !entries.empty() && entries.front() == kHoldNest;
  auto policy = DecodeSandboxPolicy(std::vector(entries.begin() + (holdNest ? 1 : 0), entries.end()));
  if (!policy) return base::Fail(policy.error());
  return Confinement{.policy = std::move(*policy), .holdNest = holdNest};
}

}  // namespace korvane::sandbox
