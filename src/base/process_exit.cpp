/*
 * Keeps a never-destroyed, mutex-guarded list of exit hooks. ExitProcess runs a copy of the list,
 * so a hook may add hooks without deadlock, then flushes stdio and calls _exit.
 */
#include "base/process_exit.hpp"

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <vector>

namespace korvane::base {
namespace {

struct ExitHooks {
  std::mutex mutex;
  std::vector<std::function<void()>> hooks;
};

ExitHooks& Hooks() {
  static ExitHooks* hooks = new ExitHooks();
  return *hooks;
}

}  // namespace

void AddExitHook(std::function<void()> hook) {
  std::lock_guard lock(Hooks().mutex);
  Hooks().hooks.push_back(std::move(hook));
}

void ExitProcess(int status) {
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(Hooks().mutex);
    hooks = Hooks().hooks;
  }
  for (auto& hook : hooks) hook();
  std::fflush(nullptr);
  _exit(status);
}

}  // namespace korvane::base
