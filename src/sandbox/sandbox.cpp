/*
 * Reports which kernel sandbox layers exist, and applies a SandboxPolicy to the calling process in
 * a fixed order: privilege and core-dump limits, secret read, nest joined, Landlock, identity
 * change, secret handed over, and seccomp last. ProbeSandboxLayers never sets namespaces, which
 * stays false until a nest is known. EnterSandbox stops at the first failing step, and the steps
 * before it stay in force.
 */
#include "sandbox/sandbox.hpp"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>
#include <string>

#include <fmt/format.h>

#include "sandbox/call_error.hpp"
#include "sandbox/identity.hpp"
#include "sandbox/landlock.hpp"
#include "sandbox/nest.hpp"
#include "sandbox/seccomp_filter.hpp"
#include "sandbox/secret_descriptor.hpp"

namespace korvane::sandbox {
namespace {

// Landlock ABI versions from which DescribeSandboxLayers lists network and signal rules.
constexpr int kFirstNetworkAbi = 4;
constexpr int kFirstScopeAbi = 6;

}  // namespace

SandboxLayers ProbeSandboxLayers() { return {LandlockAbi(), SeccompAvailable()}; }

std::string DescribeSandboxLayers(const SandboxLayers& layers) {
  std::string text = layers.namespaces ? "namespaces (mount, network, IPC, PID)" : "";
  if (layers.landlockAbi > 0) {
    if (!text.empty()) text += ", ";
    text += fmt::format("landlock ABI {} (files", layers.landlockAbi);
    if (layers.landlockAbi >= kFirstNetworkAbi) text += ", network";
    if (layers.landlockAbi >= kFirstScopeAbi) text += ", signals";
    if (layers.landlockAbi >= kFirstUnixSocketAbi) text += ", Unix sockets";
    text += ")";
  }
  if (layers.seccomp) text += text.empty() ? "seccomp" : ", seccomp";
  return text;
}

base::Result<ProgramPlace> EnterSandbox(const SandboxPolicy& policy) {
  // Set first because it cannot be undone, and InstallSeccompFilter needs it.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return base::Fail(CallError("no_new_privs", errno));
  // Soft and hard limits are both zero, so the program cannot raise them again, and the secret
  // read below cannot end up in a core file.
  const rlimit noCore{0, 0};
  if (::setrlimit(RLIMIT_CORE, &noCore) != 0) return base::Fail(CallError("setrlimit", errno));
  // Read while the process is still the miner's user, who may read it.
  std::string secret;
  if (!policy.secretFile.empty()) {
    auto read = ReadSecretFile(policy.secretFile);
    if (!read) return base::Fail(read.error());
    secret = std::move(*read);
  }
  bool ownUserNamespace = false;
  if (policy.nest) {
    auto joined = JoinNest(*policy.nest);
    if (!joined) return base::Fail(joined.error());
    ownUserNamespace = *joined;
  }
  // The rules open the granted paths, which the miner's user may reach and
  // the identity to come perhaps not.
  if (policy.landlockAbi > 0) {
    if (auto restricted = RestrictWithLandlock(policy); !restricted) return base::Fail(restricted.error());
  }
  // The identity entry takes precedence over the nest's own user namespace, which JoinNest reports
  // as true.
  auto identity = policy.identity     ? BecomeIdentity(*policy.identity)
                  : ownUserNamespace ? GiveUpCapabilities()
                                     : DropPassedCapabilities();
  if (!identity) return base::Fail(identity.error());
  if (!policy.secretFile.empty()) {
    // Runs after the identity change, so the memory file belongs to the new user, who then owns
    // the 0400 file.
    if (auto handed = HandOverSecret(secret); !handed) return base::Fail(handed.error());
  }
  // Installed last, so none of the steps above runs under the filter's refusals.
  if (policy.seccomp) {
    if (auto filtered = InstallSeccompFilter(policy.seccompProgram); !filtered) {
      return base::Fail(filtered.error());
    }
  }
  // Only children enter the nest's PID namespace.
  return policy.nest ? ProgramPlace::kRelayedChild : ProgramPlace::kThisProcess;
}

}  // namespace korvane::sandbox
