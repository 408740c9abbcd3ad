/*
 * Keeps a process-wide set of child pidfds under a mutex. The first use registers an exit hook
 * that sends SIGTERM to each child still listed.
 */
#include "base/live_children.hpp"

#include <signal.h>

#include <mutex>
#include <set>

#include "base/pidfd.hpp"
#include "base/process_exit.hpp"

namespace korvane::base {
namespace {

class LiveChildren {
 public:
  static LiveChildren& Instance() {
    // Never destroyed: the exit hook may run while threads still use it.
    static LiveChildren* children = new LiveChildren();
    return *children;
  }

  void Add(int pidfd) {
    std::lock_guard lock(mutex_);
    // Because this is a set, adding a descriptor twice keeps one entry, and one removal clears it.
    pidfds_.insert(pidfd);
  }

  void Remove(int pidfd) {
    std::lock_guard lock(mutex_);
    pidfds_.erase(pidfd);
  }

  void SignalAll(int signal) {
    std::lock_guard lock(mutex_);
    // The result of each send is ignored.
    for (int pidfd : pidfds_) ::pidfd_send_signal(pidfd, signal, nullptr, 0);
  }

 private:
  LiveChildren() {
    // The hook fetches the instance again, which is fully built by the time it runs.
    AddExitHook([] { LiveChildren::Instance().SignalAll(SIGTERM); });
  }

  std::mutex mutex_;
  std::set<int> pidfds_;
};

}  // namespace

void AddLiveChild(int pidfd) { LiveChildren::Instance().Add(pidfd); }

void RemoveLiveChild(int pidfd) { LiveChildren::Instance().Remove(pidfd); }

void SignalLiveChildren(int signal) { LiveChildren::Instance().SignalAll(signal); }

}  // namespace korvane::base
