#include "sandbox/identity.hpp"

#include <grp.h>
#include <linux/capability.h>
#include <linux/securebits.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "sandbox/call_error.hpp"

namespace korvane::sandbox {
namespace {

// Every capability of every set off; the kernel keeps three sets of two words.
struct CapabilitySets {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
};

// No uid 0 magic, no capabilities kept across a change of user, none raised
// into the ambient set; each bit locked as it stands. A change of user still
// clears the permitted and effective sets (no setuid fix-up bit, locked off).
constexpr unsigned long kLockedSecureBits =
    SECBIT_NOROOT | SECBIT_NOROOT_LOCKED | SECBIT_NO_SETUID_FIXUP_LOCKED | SECBIT_KEEP_CAPS_LOCKED |
    SECBIT_NO_CAP_AMBIENT_RAISE | SECBIT_NO_CAP_AMBIENT_RAISE_LOCKED;

// Whether the kernel knows `capability`: past its last it says EINVAL, so a
// kernel newer than this program's header has each of its own dropped too.
bool KernelKnows(int capability) { return ::prctl(PR_CAPBSET_READ, capability) >= 0; }

base::Status EmptyCapabilitySets() {
  CapabilitySets none;
  if (::syscall(SYS_capset, &none.header, none.data) != 0) return base::Fail(CallError("capset", errno));
  if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0) {
    return base::Fail(CallError("clear ambient capabilities", errno));
  }
  return {};
}

// What the kernel says is left: any capability in any set, or a way back to uid 0.
base::Status CheckNothingLeft(uid_t uid) {
  CapabilitySets left;
  if (::syscall(SYS_capget, &left.header, left.data) != 0) return base::Fail(CallError("capget", errno));
  for (const auto& words : left.data) {
    if (words.effective != 0 || words.permitted != 0 || words.inheritable != 0) {
      return base::Fail("capabilities left after the change of user");
    }
  }
  for (int capability = 0; KernelKnows(capability); ++capability) {
    if (::prctl(PR_CAPBSET_READ, capability) > 0) return base::Fail("bounding set not empty");
  }
  if (::setuid(0) == 0 || ::getuid() != uid || ::geteuid() != uid) {
    return base::Fail("uid 0 is still within reach");
  }
  return {};
}

// Empties the bounding set and locks the secure bits: no capability can come
// back, whatever user the process becomes or runs. Needs CAP_SETPCAP.
base::Status LockOutCapabilities() {
  for (int capability = 0; KernelKnows(capability); ++capability) {
    if (::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) {
      return base::Fail(CallError("empty the bounding set", errno));
    }
  }
  if (::prctl(PR_SET_SECUREBITS, kLockedSecureBits, 0, 0, 0) != 0) {
    return base::Fail(CallError("lock the secure bits", errno));
  }
  return {};
}

}  // namespace

std::optional<Identity> LookUpIdentity(const std::string& user,
                                       const std::vector<std::string>& groupNames) {
  const passwd* entry = ::getpwnam(user.c_str());
  if (entry == nullptr) return std::nullopt;
  Identity identity{.uid = entry->pw_uid, .gid = entry->pw_gid};
  for (const std::string& name : groupNames) {
    if (const group* found = ::getgrnam(name.c_str())) identity.groups.push_back(found->gr_gid);
  }
  return identity;
}

base::Status BecomeIdentity(const Identity& identity) {
  if (auto locked = LockOutCapabilities(); !locked) return locked;
  if (::setgroups(identity.groups.size(), identity.groups.data()) != 0) {
    return base::Fail(CallError("setgroups", errno));
  }
  if (::setresgid(identity.gid, identity.gid, identity.gid) != 0) {
    return base::Fail(CallError("setresgid", errno));
  }
  if (::setresuid(identity.uid, identity.uid, identity.uid) != 0) {
    return base::Fail(CallError("setresuid", errno));
  }
  if (auto emptied = EmptyCapabilitySets(); !emptied) return emptied;
  return CheckNothingLeft(identity.uid);
}

base::Status DropCapabilities() {
  if (auto locked = LockOutCapabilities(); !locked) return locked;
  return EmptyCapabilitySets();
}

base::Status GiveUpCapabilities() {
  if (auto dropped = DropCapabilities(); !dropped) return dropped;
  return CheckNothingLeft(::getuid());
}

base::Status DropPassedCapabilities() {
  // A miner run by root would hand the program the right to read any
  // process's memory, the miner's included, whatever it does to be
  // undumpable; without Landlock's own ptrace rule nothing else stops that.
  // A process that cannot drop it (EPERM) never had it.
  if (::prctl(PR_CAPBSET_DROP, CAP_SYS_PTRACE, 0, 0, 0) != 0 && errno != EPERM && errno != EINVAL) {
    return base::Fail(CallError("drop CAP_SYS_PTRACE", errno));
  }
  // capset only when there is something to drop: a service's call filter
  // may refuse it to a process that holds no capability at all.
  CapabilitySets sets;
  if (::syscall(SYS_capget, &sets.header, sets.data) != 0) return base::Fail(CallError("capget", errno));
  bool inheritable = false;
  for (auto& words : sets.data) inheritable = std::exchange(words.inheritable, 0) != 0 || inheritable;
  if (inheritable && ::syscall(SYS_capset, &sets.header, sets.data) != 0) {
    return base::Fail(CallError("capset", errno));
  }
  if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0) {
    return base::Fail(CallError("clear ambient capabilities", errno));
  }
  return {};
}

}  // namespace korvane::sandbox
