/*
 * Keeps, for each thread, one trampoline spawned ahead of time for the last options started.
 * StartAndPrepareNext takes it if it still Fits, sends it the environment through Run, and spawns
 * a replacement after each successful start. Fits compares the options without their environment,
 * along with the program file's device, inode and change time, so a replaced program forces a
 * fresh start.
 */
#include "base/prepared_child.hpp"

#include <poll.h>
#include <sys/stat.h>

#include <optional>

namespace korvane::base {
namespace {

std::optional<PreparedChild::FileIdentity> IdentityOf(const std::string& path) {
  struct stat file {};
  if (::stat(path.c_str(), &file) != 0) return std::nullopt;
  // The change time in nanoseconds: 1 s and 5 ns give 1000000005. A write to the file or a change
  // of its mode alters it.
  const int64_t changed = file.st_ctim.tv_sec * 1'000'000'000LL + file.st_ctim.tv_nsec;
  return PreparedChild::FileIdentity{.device = file.st_dev, .inode = file.st_ino, .changed_ns = changed};
}

bool SameStart(const ChildProcessOptions& a, const ChildProcessOptions& b) {
  return a.program == b.program && a.args == b.args && a.confinement == b.confinement && a.title == b.title &&
         a.output_limit == b.output_limit;
}

// The child this thread prepared for its next start; killed and reaped when
// the thread ends.
thread_local std::unique_ptr<PreparedChild> prepared_next;

}  // namespace

Result<std::unique_ptr<PreparedChild>> PreparedChild::Prepare(const ChildProcessOptions& options) {
  const auto program = IdentityOf(options.program);
  if (!program) return Fail(Error("the program to prepare is not there"));
  auto trampoline = SpawnTrampoline(options, nullptr);
  if (!trampoline) return Fail(trampoline.error());
  ChildProcessOptions kept = options;
  // The environment is never compared and is sent later by Run, so it is not kept.
  kept.env.clear();
  return std::make_unique<PreparedChild>(Private{}, std::move(kept), *program, std::move(*trampoline));
}

PreparedChild::PreparedChild(Private, ChildProcessOptions options, FileIdentity program,
                             SpawnedTrampoline trampoline)
    : options_(std::move(options)), program_(program), trampoline_(std::move(trampoline)) {}

PreparedChild::~PreparedChild() { Discard(trampoline_); }

bool PreparedChild::Fits(const ChildProcessOptions& options) const {
  return Waiting() && SameStart(options_, options) && IdentityOf(options.program) == program_;
}

bool PreparedChild::Waiting() const {
  if (!trampoline_.pidfd.Valid()) return false;
  pollfd entry{trampoline_.pidfd.Get(), POLLIN, 0};
  // A pidfd becomes readable once its process ends, so a zero-timeout poll that reports nothing
  // ready means the child still waits.
  return ::poll(&entry, 1, 0) == 0;
}

Result<std::unique_ptr<ChildProcess>> PreparedChild::Run(const std::vector<std::string>& environment) {
  if (!trampoline_.pidfd.Valid()) return Fail(Error("the prepared child has run already"));
  // One that ended while it waited says why on its status pipe.
  SendEnvironment(trampoline_, environment);
  return AwaitProgram(std::move(trampoline_), options_);
}

Result<std::unique_ptr<ChildProcess>> StartAndPrepareNext(const ChildProcessOptions& options) {
  std::unique_ptr<PreparedChild> prepared = std::move(prepared_next);
  std::optional<Result<std::unique_ptr<ChildProcess>>> child;
  if (prepared && prepared->Fits(options)) {
    auto run = prepared->Run(options.env);
    if (run) child = std::move(run);
  }
  // A prepared child that went unused, or whose run failed, is killed and reaped here, before any
  // fresh start.
  prepared.reset();
  if (!child) child = ChildProcess::Start(options);
  if (*child) {
    // A failed preparation is ignored; the next call then starts afresh.
    if (auto next = PreparedChild::Prepare(options)) prepared_next = std::move(*next);
  }
  return std::move(*child);
}

}  // namespace korvane::base
