#include "sandbox/sandbox.hpp"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "sandbox/landlock.hpp"
#include "sandbox/seccomp_filter.hpp"

namespace korvane::sandbox {
namespace {

constexpr int kFirstNetworkAbi = 4;
constexpr int kFirstScopeAbi = 6;

base::Error CallError(const char* call, int error_number) {
  return base::Error(fmt::format("{}: {}", call, std::strerror(error_number)));
}

}  // namespace

SandboxLayers ProbeSandboxLayers() { return {LandlockAbi(), SeccompAvailable()}; }

std::string DescribeSandboxLayers(const SandboxLayers& layers) {
  std::string text;
  if (layers.landlockAbi > 0) {
    text = fmt::format("landlock ABI {} (files", layers.landlockAbi);
    if (layers.landlockAbi >= kFirstNetworkAbi) text += ", network";
    if (layers.landlockAbi >= kFirstScopeAbi) text += ", signals";
    if (layers.landlockAbi >= kFirstUnixSocketAbi) text += ", Unix sockets";
    text += ")";
  }
  if (layers.seccomp) text += text.empty() ? "seccomp" : ", seccomp";
  return text;
}

base::Status EnterSandbox(const SandboxPolicy& policy) {
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return base::Fail(CallError("no_new_privs", errno));
  // A miner run by root would hand the program the right to read any
  // process's memory, the miner's included, whatever it does to be
  // undumpable; without Landlock's own ptrace rule nothing else stops that.
  // A process that cannot drop it (EPERM) never had it.
  if (::prctl(PR_CAPBSET_DROP, CAP_SYS_PTRACE, 0, 0, 0) != 0 && errno != EPERM && errno != EINVAL) {
    return base::Fail(CallError("drop CAP_SYS_PTRACE", errno));
  }
  const rlimit noCore{0, 0};
  if (::setrlimit(RLIMIT_CORE, &noCore) != 0) return base::Fail(CallError("setrlimit", errno));
  if (policy.landlockAbi > 0) {
    if (auto restricted = RestrictWithLandlock(policy); !restricted) return restricted;
  }
  if (policy.seccomp) return InstallSeccompFilter();
  return {};
}

}  // namespace korvane::sandbox
