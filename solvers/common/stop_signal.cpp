/*
 * Installs one handler for SIGTERM and SIGINT that only stores true into a process-wide atomic
 * flag, which callers poll through the returned reference.
 */
#include "common/stop_signal.hpp"

#include <signal.h>

namespace korvane::solverprogram {
namespace {

std::atomic<bool> g_stop_requested = false;
// A signal handler may touch only a lock-free atomic, and this assertion stops the build where the
// flag would not be one.
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void RequestStop(int) { g_stop_requested.store(true); }

}  // namespace

const std::atomic<bool>& StopOnTermination() {
  struct sigaction action {};
  action.sa_handler = RequestStop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  return g_stop_requested;
}

}  // namespace korvane::solverprogram
