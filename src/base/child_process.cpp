/*
 * Runs a program through the trampoline and follows it to its end. The constructor starts a waiter
 * thread running CollectAndReap. That thread polls both output pipes and the pidfd, keeps up to
 * output_limit bytes of each stream, takes what is left once the child ends, reaps the child and
 * publishes the outcome under mutex_. Wait blocks on finished_ until that outcome is set or the
 * context is done. The destructor kills a child that is still running and joins the waiter.
 */
#include "base/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "base/pidfd.hpp"
#include "base/trampoline_spawn.hpp"

extern char** environ;

namespace korvane::base {
namespace {

Error SystemError(std::string_view call, int error_number) {
  return Error(fmt::format("{}: {}", call, std::generic_category().message(error_number)));
}

Result<ChildExit> Reap(pid_t pid) {
  int status = 0;
  pid_t reaped;
  do {
    // Retried on EINTR, so an interrupted wait is not reported as a failure.
    reaped = ::waitpid(pid, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  if (reaped < 0) return Fail(SystemError("wait", errno));
  ChildExit exit;
  if (WIFEXITED(status)) {
    exit.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    exit.exit_code = -1;
    exit.signal = WTERMSIG(status);
  } else {
    return Fail(fmt::format("wait: unexpected status {:#x}", status));
  }
  return exit;
}

// Keeps the first `limit` bytes of a stream and counts what it drops.
class BoundedText {
 public:
  explicit BoundedText(size_t limit) : limit_(limit) {}

  void Append(const char* data, size_t size) {
    // text_ never grows past limit_, so this never underflows; with a limit of 10, 8 bytes kept
    // and 5 arriving, 2 are kept and truncation is marked.
    const size_t kept = std::min(size, limit_ - text_.size());
    text_.append(data, kept);
    truncated_ = truncated_ || kept < size;
  }

  std::string& Text() { return text_; }
  bool Truncated() const { return truncated_; }

 private:
  const size_t limit_;
  std::string text_;
  bool truncated_ = false;
};

constexpr size_t kReadChunk = 64 * 1024;

// One read from a ready pipe; closes it (poll then skips it) at its end.
void ReadOnce(pollfd& entry, UniqueFd& fd, BoundedText& text) {
  // Closed entries (fd -1) and pipes that are not ready are skipped. POLLHUP and POLLERR still
  // lead to a read, so the end of the stream shows up as 0 or as an error.
  if (entry.fd < 0 || (entry.revents & (POLLIN | POLLHUP | POLLERR)) == 0) return;
  std::array<char, kReadChunk> buffer;
  const ssize_t got = ::read(fd.Get(), buffer.data(), buffer.size());
  if (got > 0) {
    text.Append(buffer.data(), static_cast<size_t>(got));
  } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
    fd.Reset();
    entry.fd = -1;
  }
}

// Takes what the pipe holds right now without waiting: after the child has
// ended, a process it left behind may keep the pipe open for ever.
void ReadWhatIsLeft(UniqueFd& fd, BoundedText& text) {
  if (!fd.Valid()) return;
  int available = 0;
  // FIONREAD gives the bytes buffered right now; with none, the function returns instead of
  // risking a read that blocks.
  if (::ioctl(fd.Get(), FIONREAD, &available) != 0 || available <= 0) return;
  ::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) | O_NONBLOCK);
  std::array<char, kReadChunk> buffer;
  size_t remaining = static_cast<size_t>(available);
  while (remaining > 0) {
    const ssize_t got = ::read(fd.Get(), buffer.data(), std::min(remaining, buffer.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    text.Append(buffer.data(), static_cast<size_t>(got));
    remaining -= static_cast<size_t>(got);
  }
}

}  // namespace

Result<std::unique_ptr<ChildProcess>> ChildProcess::Start(const ChildProcessOptions& options) {
  auto trampoline = SpawnTrampoline(options, &options.env);
  if (!trampoline) return Fail(trampoline.error());
  return AwaitProgram(std::move(*trampoline), options);
}

ChildProcess::ChildProcess(Private, pid_t pid, UniqueFd pidfd, UniqueFd output, UniqueFd errors,
                           size_t output_limit)
    : pid_(pid), pidfd_(std::move(pidfd)) {
  try {
    waiter_ = std::thread(&ChildProcess::CollectAndReap, this, std::move(output), std::move(errors),
                          output_limit);
  } catch (...) {
    // The waiter that would reap the child never started, so the child is removed here before the
    // exception goes on.
    RemoveLiveChild(pidfd_.Get());
    throw;
  }
}

ChildProcess::~ChildProcess() {
  bool running;
  {
    std::lock_guard lock(mutex_);
    // outcome_ is set only after reaping. A child still running is killed, so the waiter's poll
    // sees the pidfd and the join below returns.
    running = !outcome_.has_value();
  }
  if (running) Signal(SIGKILL);
  waiter_.join();
}

void ChildProcess::Signal(int signal) const {
  ::pidfd_send_signal(pidfd_.Get(), signal, nullptr, 0);
}

bool ChildProcess::Ended() const {
  pollfd entry{pidfd_.Get(), POLLIN, 0};
  // A pidfd polls readable once the process has exited, so a zero timeout answers at once.
  return ::poll(&entry, 1, 0) == 1;
}

std::optional<Result<ChildExit>> ChildProcess::Wait(const ContextPtr& ctx) {
  // Wakes the wait below if ctx is cancelled; the registration lasts until the function returns.
  auto wake = ctx->OnCancel([this] {
    std::lock_guard lock(mutex_);
    finished_.notify_all();
  });
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [&] { return outcome_.has_value() || ctx->IsDone(); });
  // Empty when ctx ended before the waiter published anything.
  return outcome_;
}

void ChildProcess::CollectAndReap(UniqueFd output, UniqueFd errors, size_t output_limit) {
  BoundedText output_text(output_limit);
  BoundedText errors_text(output_limit);
  std::array<pollfd, 3> entries = {pollfd{output.Get(), POLLIN, 0}, pollfd{errors.Get(), POLLIN, 0},
                                   pollfd{pidfd_.Get(), POLLIN, 0}};
  // The pidfd entry is never closed, so the loop ends only when both pipes are closed, poll fails,
  // or the child has exited.
  while (output.Valid() || errors.Valid()) {
    if (::poll(entries.data(), entries.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    ReadOnce(entries[0], output, output_text);
    ReadOnce(entries[1], errors, errors_text);
    // Once the child has exited, polling stops, because a process it left behind may keep the
    // pipes open; ReadWhatIsLeft takes what is already buffered.
    if (entries[2].revents != 0) break;
  }
  ReadWhatIsLeft(output, output_text);
  ReadWhatIsLeft(errors, errors_text);

  // Reaped only after the reads, so the output is complete before the outcome is built.
  auto outcome = Reap(pid_);
  RemoveLiveChild(pidfd_.Get());
  if (outcome) {
    outcome->output = std::move(output_text.Text());
    outcome->errors = std::move(errors_text.Text());
    outcome->output_truncated = output_text.Truncated();
    outcome->errors_truncated = errors_text.Truncated();
  }
  // Published under mutex_ with a notify, so Wait and the destructor both see it.
  std::lock_guard lock(mutex_);
  outcome_ = std::move(outcome);
  finished_.notify_all();
}

std::string DescribeExit(int exit_code, int signal) {
  if (signal == 0) return fmt::format("exited with status {}", exit_code);
  // sigabbrev_np gives the name without "SIG", or null for an unknown number; signal 9 gives
  // "killed by signal 9 (SIGKILL)".
  const char* name = sigabbrev_np(signal);
  if (name == nullptr) return fmt::format("killed by signal {}", signal);
  return fmt::format("killed by signal {} (SIG{})", signal, name);
}

std::vector<std::string> CurrentEnvironment() {
  std::vector<std::string> environment;
  // A snapshot of environ taken at the time of the call.
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  return environment;
}

}  // namespace korvane::base
