#include "sandbox/child_confinement.hpp"

#include "base/exec_trampoline.hpp"
#include "sandbox/sandbox.hpp"

namespace korvane::sandbox {
namespace {

base::Status EnterEncodedSandbox(const std::vector<std::string>& entries) {
  auto policy = DecodeSandboxPolicy(entries);
  if (!policy) return base::Fail(policy.error());
  return EnterSandbox(*policy);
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

}  // namespace korvane::sandbox
