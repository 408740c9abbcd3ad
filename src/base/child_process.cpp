#include "base/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "base/exec_trampoline.hpp"
#include "base/pidfd.hpp"
#include "base/process_exit.hpp"

extern char** environ;

namespace korvane::base {
namespace {

std::string ErrnoText(int error_number) { return std::generic_category().message(error_number); }

Error SystemError(std::string_view call, int error_number) {
  return Error(fmt::format("{}: {}", call, ErrnoText(error_number)));
}

Error StartError(const std::string& program, const std::string& reason) {
  return Error(fmt::format("fork/exec {}: {}", program, reason));
}

// The children that have been started and not yet reaped, as process
// descriptors: a descriptor always names its own process, never a later one
// that reuses the ID.
class LiveChildren {
 public:
  static LiveChildren& Instance() {
    // Never destroyed: the exit hook may run while threads still use it.
    static LiveChildren* children = new LiveChildren();
    return *children;
  }

  void Add(int pidfd) {
    std::lock_guard lock(mutex_);
    pidfds_.insert(pidfd);
  }

  void Remove(int pidfd) {
    std::lock_guard lock(mutex_);
    pidfds_.erase(pidfd);
  }

  void SignalAll(int signal) {
    std::lock_guard lock(mutex_);
    for (int pidfd : pidfds_) ::pidfd_send_signal(pidfd, signal, nullptr, 0);
  }

 private:
  LiveChildren() {
    AddExitHook([] { LiveChildren::Instance().SignalAll(SIGTERM); });
  }

  std::mutex mutex_;
  std::set<int> pidfds_;
};

// The file actions dup2 the child's pipe ends onto descriptors 0 to
// kExecStatusFd; an end that already sat on one of those could be overwritten
// before its own turn, so it is moved above them.
Result<UniqueFd> ClearOfChildSlots(UniqueFd fd) {
  if (fd.Get() > kExecStatusFd) return fd;
  const int moved = ::fcntl(fd.Get(), F_DUPFD_CLOEXEC, kExecStatusFd + 1);
  if (moved < 0) return Fail(SystemError("fcntl", errno));
  return UniqueFd(moved);
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;  // the child's end
};

Result<Pipe> OpenPipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(SystemError("pipe", errno));
  Pipe pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
  auto write = ClearOfChildSlots(std::move(pipe.write));
  if (!write) return Fail(write.error());
  pipe.write = std::move(*write);
  return pipe;
}

class SpawnFileActions {
 public:
  SpawnFileActions(int output, int errors, int status) {
    posix_spawn_file_actions_init(&actions_);
    posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions_, output, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions_, errors, STDERR_FILENO);
    posix_spawn_file_actions_adddup2(&actions_, status, kExecStatusFd);
    // Descriptors opened elsewhere without close-on-exec must not leak in.
    posix_spawn_file_actions_addclosefrom_np(&actions_, kExecStatusFd + 1);
  }
  ~SpawnFileActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;

  const posix_spawn_file_actions_t* Get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// An empty signal mask and default actions for the signals a child must obey:
// otherwise it would inherit the mask of the starting thread and this
// process's ignored SIGPIPE, and might never see SIGTERM.
class SpawnAttributes {
 public:
  SpawnAttributes() {
    posix_spawnattr_init(&attributes_);
    sigset_t mask;
    sigemptyset(&mask);
    posix_spawnattr_setsigmask(&attributes_, &mask);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGTERM, SIGINT, SIGPIPE}) sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes_, &defaults);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  const posix_spawnattr_t* Get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

std::vector<std::string> TrampolineArguments(const ChildProcessOptions& options) {
  std::vector<std::string> arguments = {kExecTrampolineName, std::to_string(::getpid()),
                                        std::to_string(options.confinement.size())};
  arguments.insert(arguments.end(), options.confinement.begin(), options.confinement.end());
  arguments.insert(arguments.end(), {options.program, options.program});
  arguments.insert(arguments.end(), options.args.begin(), options.args.end());
  return arguments;
}

std::vector<char*> NullTerminated(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Nothing once the program runs, else why its start failed: the errno, or
// the failed step the child named.
std::optional<std::string> ReadStartError(int status_fd) {
  std::array<char, sizeof(int) + kMaxStartErrorText> report{};
  size_t length = 0;
  for (;;) {
    const ssize_t got = ::read(status_fd, report.data() + length, report.size() - length);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    length += static_cast<size_t>(got);
    if (length == report.size()) break;
  }
  if (length == 0) return std::nullopt;
  if (length < sizeof(int)) return ErrnoText(EIO);
  if (length > sizeof(int)) return std::string(report.data() + sizeof(int), length - sizeof(int));
  int error_number = 0;
  std::memcpy(&error_number, report.data(), sizeof error_number);
  return ErrnoText(error_number);
}

void KillAndReap(pid_t pid) {
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

Result<ChildExit> Reap(pid_t pid) {
  int status = 0;
  pid_t reaped;
  do {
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
  auto output = OpenPipe();
  if (!output) return Fail(output.error());
  auto errors = OpenPipe();
  if (!errors) return Fail(errors.error());
  auto status = OpenPipe();
  if (!status) return Fail(status.error());

  std::vector<std::string> arguments = TrampolineArguments(options);
  std::vector<std::string> environment = options.env;
  const auto argv = NullTerminated(arguments);
  const auto envp = NullTerminated(environment);
  pid_t pid = 0;
  {
    const SpawnFileActions actions(output->write.Get(), errors->write.Get(), status->write.Get());
    const SpawnAttributes attributes;
    const int spawn_error = ::posix_spawn(&pid, kSelfExecutable, actions.Get(), attributes.Get(),
                                          argv.data(), envp.data());
    if (spawn_error != 0) return Fail(StartError(options.program, ErrnoText(spawn_error)));
  }
  output->write.Reset();
  errors->write.Reset();
  status->write.Reset();

  UniqueFd pidfd(::pidfd_open(pid, 0));
  if (!pidfd.Valid()) {
    const int error_number = errno;
    KillAndReap(pid);
    return Fail(SystemError("pidfd_open", error_number));
  }
  if (const auto start_error = ReadStartError(status->read.Get())) {
    KillAndReap(pid);
    return Fail(StartError(options.program, *start_error));
  }
  try {
    return std::make_unique<ChildProcess>(Private{}, pid, std::move(pidfd), std::move(output->read),
                                          std::move(errors->read), options.output_limit);
  } catch (const std::system_error& error) {
    KillAndReap(pid);
    return Fail(fmt::format("start output reader: {}", error.what()));
  }
}

ChildProcess::ChildProcess(Private, pid_t pid, UniqueFd pidfd, UniqueFd output, UniqueFd errors,
                           size_t output_limit)
    : pid_(pid), pidfd_(std::move(pidfd)) {
  LiveChildren::Instance().Add(pidfd_.Get());
  try {
    waiter_ = std::thread(&ChildProcess::CollectAndReap, this, std::move(output), std::move(errors),
                          output_limit);
  } catch (...) {
    LiveChildren::Instance().Remove(pidfd_.Get());
    throw;
  }
}

ChildProcess::~ChildProcess() {
  bool running;
  {
    std::lock_guard lock(mutex_);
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
  return ::poll(&entry, 1, 0) == 1;
}

std::optional<Result<ChildExit>> ChildProcess::Wait(const ContextPtr& ctx) {
  auto wake = ctx->OnCancel([this] {
    std::lock_guard lock(mutex_);
    finished_.notify_all();
  });
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [&] { return outcome_.has_value() || ctx->IsDone(); });
  return outcome_;
}

void ChildProcess::CollectAndReap(UniqueFd output, UniqueFd errors, size_t output_limit) {
  BoundedText output_text(output_limit);
  BoundedText errors_text(output_limit);
  std::array<pollfd, 3> entries = {pollfd{output.Get(), POLLIN, 0}, pollfd{errors.Get(), POLLIN, 0},
                                   pollfd{pidfd_.Get(), POLLIN, 0}};
  while (output.Valid() || errors.Valid()) {
    if (::poll(entries.data(), entries.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    ReadOnce(entries[0], output, output_text);
    ReadOnce(entries[1], errors, errors_text);
    if (entries[2].revents != 0) break;
  }
  ReadWhatIsLeft(output, output_text);
  ReadWhatIsLeft(errors, errors_text);

  auto outcome = Reap(pid_);
  LiveChildren::Instance().Remove(pidfd_.Get());
  if (outcome) {
    outcome->output = std::move(output_text.Text());
    outcome->errors = std::move(errors_text.Text());
    outcome->output_truncated = output_text.Truncated();
    outcome->errors_truncated = errors_text.Truncated();
  }
  std::lock_guard lock(mutex_);
  outcome_ = std::move(outcome);
  finished_.notify_all();
}

void SignalLiveChildren(int signal) { LiveChildren::Instance().SignalAll(signal); }

std::string DescribeExit(int exit_code, int signal) {
  if (signal == 0) return fmt::format("exited with status {}", exit_code);
  const char* name = sigabbrev_np(signal);
  if (name == nullptr) return fmt::format("killed by signal {}", signal);
  return fmt::format("killed by signal {} (SIG{})", signal, name);
}

std::vector<std::string> CurrentEnvironment() {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  return environment;
}

}  // namespace korvane::base
