#include "sandbox/child_confinement.hpp"

#include "base/exec_trampoline.hpp"
#include "sandbox/nest_holder.hpp"
#include "sandbox/sandbox.hpp"

namespace korvane::sandbox {
namespace {

// The first entry of a copy that is to hold a nest rather than run a program.
constexpr const char* kHoldNest = "hold-nest";

base::Result<base::ProgramPlace> EnterEncodedSandbox(const std::vector<std::string>& entries) {
  const bool holdNest = !entries.empty() && entries.front() == kHoldNest;
  auto policy = DecodeSandboxPolicy(std::vector(entries.begin() + (holdNest ? 1 : 0), entries.end()));
  if (!policy) return base::Fail(policy.error());
  if (!holdNest) return EnterSandbox(*policy);
  return base::Fail(HoldNest(*policy));
}

// Set before the exec trampoline runs; this file is linked into every program
// that makes confinement entries, since they call ChildConfinement.
__attribute__((constructor(base::kConfinementStepPriority))) void SetStep() {
  base::SetConfinementStep(&EnterEncodedSandbox);
}

}  // namespace

std::vector<std::string> ChildConfinement(const SandboxPolicy& policy) {
  return EncodeSandboxPolicy(policy);
}

std::vector<std::string> NestConfinement(const SandboxPolicy& policy) {
  std::vector<std::string> entries = {kHoldNest};
  for (std::string& entry : EncodeSandboxPolicy(policy)) entries.push_back(std::move(entry));
  return entries;
}

}  // namespace korvane::sandbox
