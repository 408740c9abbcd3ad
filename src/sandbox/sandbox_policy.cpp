#include "sandbox/sandbox_policy.hpp"

#include <string_view>

#include "base/parse_number.hpp"

namespace korvane::sandbox {
namespace {

constexpr std::string_view kLandlock = "landlock=";
constexpr std::string_view kSeccomp = "seccomp";
constexpr std::string_view kReadExecute = "rx=";
constexpr std::string_view kReadOnly = "r=";
constexpr std::string_view kReadWrite = "rw=";

void AddPaths(std::vector<std::string>& texts, std::string_view prefix,
              const std::vector<std::string>& paths) {
  for (const std::string& path : paths) texts.push_back(std::string(prefix) + path);
}

}  // namespace

std::vector<std::string> EncodeSandboxPolicy(const SandboxPolicy& policy) {
  std::vector<std::string> texts = {std::string(kLandlock) + std::to_string(policy.landlockAbi)};
  if (policy.seccomp) texts.emplace_back(kSeccomp);
  AddPaths(texts, kReadExecute, policy.readExecute);
  AddPaths(texts, kReadOnly, policy.readOnly);
  AddPaths(texts, kReadWrite, policy.readWrite);
  return texts;
}

base::Result<SandboxPolicy> DecodeSandboxPolicy(const std::vector<std::string>& texts) {
  SandboxPolicy policy;
  for (const std::string& text : texts) {
    const std::string_view view = text;
    if (view.starts_with(kLandlock)) {
      const auto abi = base::ParseInt64(view.substr(kLandlock.size()));
      if (!abi || *abi < 0) return base::Fail("bad landlock ABI in sandbox policy");
      policy.landlockAbi = static_cast<int>(*abi);
    } else if (view == kSeccomp) {
      policy.seccomp = true;
    } else if (view.starts_with(kReadExecute)) {
      policy.readExecute.emplace_back(view.substr(kReadExecute.size()));
    } else if (view.starts_with(kReadOnly)) {
      policy.readOnly.emplace_back(view.substr(kReadOnly.size()));
    } else if (view.starts_with(kReadWrite)) {
      policy.readWrite.emplace_back(view.substr(kReadWrite.size()));
    } else {
      return base::Fail("unknown sandbox policy entry");
    }
  }
  return policy;
}

}  // namespace korvane::sandbox
