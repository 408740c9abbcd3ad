/*
 * Turns a SandboxPolicy into a list of prefixed text entries, one per setting or path, and parses
 * such a list back for the confined child. Decoding accepts entries in any order and appends each
 * path entry to its list. A later scalar entry replaces an earlier one, and decoding fails on the
 * first malformed or unknown entry. The seccomp entry carries the compiled filter bytes, which are
 * made once per process.
 */
#include "sandbox/sandbox_policy.hpp"

#include <linux/filter.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "base/parse_number.hpp"
#include "sandbox/seccomp_filter.hpp"

namespace korvane::sandbox {
namespace {

// Only the prefix is matched, so a value may hold '=' or any other byte.
constexpr std::string_view kLandlock = "landlock=";
constexpr std::string_view kSeccomp = "seccomp=";
constexpr std::string_view kReadExecute = "rx=";
constexpr std::string_view kReadOnly = "r=";
constexpr std::string_view kReadWrite = "rw=";
constexpr std::string_view kIdentity = "identity=";
constexpr std::string_view kSecret = "secret=";
constexpr std::string_view kNest = "nest=";

// "uid:gid:group,group"
std::string EncodeIdentity(const Identity& identity) {
  // The colon after the gid is always written, so DecodeIdentity finds two colons even with no
  // groups: uid 1000, gid 1000, groups 4 and 27 give 1000:1000:4,27, and no groups give
  // 1000:1000:.
  std::string text = fmt::format("{}:{}:", identity.uid, identity.gid);
  for (size_t i = 0; i < identity.groups.size(); ++i) {
    text += (i == 0 ? "" : ",") + std::to_string(identity.groups[i]);
  }
  return text;
}

std::optional<uint32_t> ParseId(std::string_view text) {
  const auto value = base::ParseInt64(text);
  // Refuses negatives and the largest uint32 value itself, so every accepted id fits below that
  // maximum.
  if (!value || *value < 0 || *value >= std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return static_cast<uint32_t>(*value);
}

std::optional<Identity> DecodeIdentity(std::string_view text) {
  const size_t first = text.find(':');
  // With no first colon the second search is skipped and npos carries through, so one check covers
  // zero or one colon.
  const size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto uid = ParseId(text.substr(0, first));
  const auto gid = ParseId(text.substr(first + 1, second - first - 1));
  if (!uid || !gid) return std::nullopt;
  Identity identity{.uid = *uid, .gid = *gid};
  // Empty text after the second colon means no groups. Each pass takes one id up to the next
  // comma, and any id that ParseId refuses rejects the whole identity.
  for (std::string_view groups = text.substr(second + 1); !groups.empty();) {
    const size_t comma = groups.find(',');
    const auto group = ParseId(groups.substr(0, comma));
    if (!group) return std::nullopt;
    identity.groups.push_back(*group);
    groups = comma == std::string_view::npos ? std::string_view() : groups.substr(comma + 1);
  }
  return identity;
}

// The same for every policy, so made once per process. A filter that cannot
// be compiled here is compiled, or found wanting, in the child.
const std::string& SeccompEntry() {
  static const std::string entry = [] {
    const auto& compiled = CompiledSeccompFilter();
    // When compiling fails, the entry is a bare seccomp=, which decodes to an empty program that
    // InstallSeccompFilter then compiles itself.
    return std::string(kSeccomp) + (compiled ? *compiled : "");
  }();
  return entry;
}

void AddPaths(std::vector<std::string>& texts, std::string_view prefix,
              const std::vector<std::string>& paths) {
  for (const std::string& path : paths) texts.push_back(std::string(prefix) + path);
}

}  // namespace

std::vector<std::string> EncodeSandboxPolicy(const SandboxPolicy& policy) {
  // The landlock entry is always written, even for ABI 0; the others are written only when set.
  std::vector<std::string> texts = {std::string(kLandlock) + std::to_string(policy.landlockAbi)};
  if (policy.seccomp) texts.push_back(SeccompEntry());
  AddPaths(texts, kReadExecute, policy.readExecute);
  AddPaths(texts, kReadOnly, policy.readOnly);
  AddPaths(texts, kReadWrite, policy.readWrite);
  if (policy.identity) texts.push_back(std::string(kIdentity) + EncodeIdentity(*policy.identity));
  if (!policy.secretFile.empty()) texts.push_back(std::string(kSecret) + policy.secretFile);
  if (policy.nest) texts.push_back(std::string(kNest) + std::to_string(*policy.nest));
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
    } else if (view.starts_with(kSeccomp)) {
      policy.seccomp = true;
      policy.seccompProgram = view.substr(kSeccomp.size());
      // The program must hold a whole number of sock_filter instructions, or none;
      // InstallSeccompFilter checks the count.
      if (policy.seccompProgram.size() % sizeof(sock_filter) != 0) {
        return base::Fail("bad seccomp filter in sandbox policy");
      }
    } else if (view.starts_with(kReadExecute)) {
      policy.readExecute.emplace_back(view.substr(kReadExecute.size()));
    } else if (view.starts_with(kReadOnly)) {
      policy.readOnly.emplace_back(view.substr(kReadOnly.size()));
    } else if (view.starts_with(kReadWrite)) {
      policy.readWrite.emplace_back(view.substr(kReadWrite.size()));
    } else if (view.starts_with(kIdentity)) {
      policy.identity = DecodeIdentity(view.substr(kIdentity.size()));
      if (!policy.identity) return base::Fail("bad identity in sandbox policy");
    } else if (view.starts_with(kSecret)) {
      policy.secretFile = view.substr(kSecret.size());
    } else if (view.starts_with(kNest)) {
      const auto pid = ParseId(view.substr(kNest.size()));
      // ParseId has already refused negatives; zero and values beyond pid_t are refused here.
      if (!pid || *pid == 0 || *pid > static_cast<uint32_t>(std::numeric_limits<pid_t>::max())) {
        return base::Fail("bad nest in sandbox policy");
      }
      policy.nest = static_cast<pid_t>(*pid);
    } else {
      return base::Fail("unknown sandbox policy entry");
    }
  }
  return policy;
}

}  // namespace korvane::sandbox
