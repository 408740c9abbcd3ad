#include "sandbox/landlock.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/filesystem.hpp"
#include "base/unique_fd.hpp"
#include "sandbox/call_error.hpp"

namespace korvane::sandbox {
namespace {

// The kernel's Landlock interface, spelled out here: the system's header may
// be older than the kernel the miner runs on. The structures grow only at
// their end, and the kernel reads as many bytes as it is told.
struct RulesetAttr {
  uint64_t handledAccessFs;
  uint64_t handledAccessNet;  // ABI 4
  uint64_t scoped;            // ABI 6
};

struct PathBeneathAttr {
  uint64_t allowedAccess;
  int32_t parentFd;
} __attribute__((packed));

constexpr unsigned kCreateRulesetVersion = 1U << 0;
constexpr int kRulePathBeneath = 1;

constexpr uint64_t kExecute = 1ULL << 0;
constexpr uint64_t kWriteFile = 1ULL << 1;
constexpr uint64_t kReadFile = 1ULL << 2;
constexpr uint64_t kReadDir = 1ULL << 3;
constexpr uint64_t kAbi1Fs = (1ULL << 13) - 1;  // execute to make_sym
constexpr uint64_t kRefer = 1ULL << 13;         // ABI 2
constexpr uint64_t kTruncate = 1ULL << 14;      // ABI 3
constexpr uint64_t kIoctlDev = 1ULL << 15;      // ABI 5
// Connecting to a named Unix socket; before it no rule could stop that. The
// system's header may not know it yet.
constexpr uint64_t kResolveUnix = 1ULL << 16;  // ABI 9
// What a rule on a file (not a folder) may grant.
constexpr uint64_t kFileAccess = kExecute | kWriteFile | kReadFile | kTruncate | kIoctlDev;

constexpr uint64_t kBindTcp = 1ULL << 0;     // ABI 4
constexpr uint64_t kConnectTcp = 1ULL << 1;  // ABI 4
constexpr uint64_t kScopeAbstractUnixSocket = 1ULL << 0;  // ABI 6
constexpr uint64_t kScopeSignal = 1ULL << 1;              // ABI 6

uint64_t HandledFs(int abi) {
  uint64_t handled = kAbi1Fs;
  if (abi >= 2) handled |= kRefer;
  if (abi >= 3) handled |= kTruncate;
  if (abi >= 5) handled |= kIoctlDev;
  if (abi >= kFirstUnixSocketAbi) handled |= kResolveUnix;
  return handled;
}

RulesetAttr Ruleset(int abi) {
  return RulesetAttr{
      .handledAccessFs = HandledFs(abi),
      .handledAccessNet = abi >= 4 ? kBindTcp | kConnectTcp : 0,
      .scoped = abi >= 6 ? kScopeAbstractUnixSocket | kScopeSignal : 0,
  };
}

// The size of the ruleset structure an ABI knows.
size_t RulesetSize(int abi) {
  if (abi >= 6) return sizeof(RulesetAttr);
  if (abi >= 4) return offsetof(RulesetAttr, scoped);
  return offsetof(RulesetAttr, handledAccessNet);
}

// Grants `access` beneath `path`; a path that does not exist is skipped, and
// a file gets only the rights a file can have.
base::Status AllowBeneath(int ruleset, const std::string& path, uint64_t access) {
  base::UniqueFd fd(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (!fd.Valid()) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return base::Fail(base::FileCallError("open", path, errno));
  }
  struct stat info{};
  if (::fstat(fd.Get(), &info) != 0) return base::Fail(base::FileCallError("stat", path, errno));
  if (!S_ISDIR(info.st_mode)) access &= kFileAccess;
  const PathBeneathAttr rule{.allowedAccess = access, .parentFd = fd.Get()};
  if (::syscall(SYS_landlock_add_rule, ruleset, kRulePathBeneath, &rule, 0) != 0) {
    return base::Fail(base::FileCallError("landlock_add_rule", path, errno));
  }
  return {};
}

base::Status AddRules(int ruleset, const SandboxPolicy& policy) {
  const uint64_t all = HandledFs(policy.landlockAbi);
  struct Grant {
    const std::vector<std::string>* paths;
    uint64_t access;
  };
  for (const Grant& grant : {Grant{&policy.readExecute, kExecute | kReadFile | kReadDir},
                             Grant{&policy.readOnly, kReadFile | kReadDir},
                             Grant{&policy.readWrite, all}}) {
    for (const std::string& path : *grant.paths) {
      if (auto allowed = AllowBeneath(ruleset, path, grant.access & all); !allowed) return allowed;
    }
  }
  return {};
}

}  // namespace

int LandlockAbi() {
  const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, kCreateRulesetVersion);
  return abi > 0 ? static_cast<int>(abi) : 0;
}

base::Status RestrictWithLandlock(const SandboxPolicy& policy) {
  const RulesetAttr attributes = Ruleset(policy.landlockAbi);
  base::UniqueFd ruleset(static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attributes,
                                              RulesetSize(policy.landlockAbi), 0)));
  if (!ruleset.Valid()) return base::Fail(CallError("landlock_create_ruleset", errno));
  if (auto added = AddRules(ruleset.Get(), policy); !added) return added;
  if (::syscall(SYS_landlock_restrict_self, ruleset.Get(), 0) != 0) {
    return base::Fail(CallError("landlock_restrict_self", errno));
  }
  return {};
}

}  // namespace korvane::sandbox
