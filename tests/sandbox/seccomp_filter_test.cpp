// The seccomp filter alone, against the real kernel: each refused call
// works for the probe without the filter and gets the filter's error in it,
// as root and as an ordinary user.
#include "sandbox/seccomp_filter.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "sandbox/confined_run.hpp"

namespace korvane::sandbox {
namespace {

struct Case {
  const char* probe;
  const char* inFilter;  // what the probe reports within the filter
  // Whether an ordinary user may make the call outside the filter; root may
  // make every one.
  bool ordinaryUserMayCall;
};

constexpr Case kCases[] = {
    {"socket-inet", "EACCES", true},     {"socket-inet6", "EACCES", true},
    {"socket-netlink", "EACCES", true},  {"socket-vsock", "EACCES", true},
    {"socket-unix", "ok", true},         {"socketpair-unix", "ok", true},
    {"read-clock", "EPERM", true},       {"same-host-name", "EPERM", false},
    {"kernel-log-size", "EPERM", false}, {"keyring-id", "EPERM", true},
    {"count-task-clock", "EPERM", true}, {"userfaultfd", "EPERM", true},
    {"unshare-user", "EPERM", true},     {"clone-user", "EPERM", true},
    {"setns-uts", "EPERM", false},
};

// A kernel built without a socket family refuses it by itself.
constexpr const char* kFamilyMissing = "EAFNOSUPPORT";

TEST(SeccompFilterTest, EachRefusedCallWorksWithoutTheFilterAndFailsInIt) {
  if (!SeccompAvailable()) GTEST_SKIP() << "no seccomp in this kernel";
  const SandboxPolicy filterOnly{.seccomp = true};
  for (const auto& user : ProbeUsers()) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.probe) + (user ? " as user " + std::to_string(*user) : " as root"));
      const std::string outside = Probe({c.probe}, std::nullopt, user);
      const std::string inside = Probe({c.probe}, filterOnly, user);
      const bool root = !user && ::geteuid() == 0;
      if (outside != kFamilyMissing && (root || c.ordinaryUserMayCall)) {
        EXPECT_EQ(outside, "ok");
      }
      EXPECT_EQ(inside, c.inFilter);
    }
  }
}

}  // namespace
}  // namespace korvane::sandbox
