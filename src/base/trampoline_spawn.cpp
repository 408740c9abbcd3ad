/*
 * Starts the exec trampoline with posix_spawn and hands back its descriptors and process.
 * SpawnTrampoline makes pipes for output, errors and start status, plus a sealed memfd describing
 * the start, and for a prepared start (no environment given) a socket pair. It then places the
 * child's ends on fixed descriptor slots and spawns. A prepared trampoline waits for
 * SendEnvironment; either kind then goes to AwaitProgram, which reads the status pipe and builds
 * the ChildProcess, or to Discard, which kills, reaps and unregisters it.
 */
#include "base/trampoline_spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "base/exec_trampoline.hpp"
#include "base/live_children.hpp"
#include "base/pidfd.hpp"
#include "base/trampoline_location.hpp"

namespace korvane::base {
namespace {

std::string ErrnoText(int error_number) { return std::generic_category().message(error_number); }

Error SystemError(std::string_view call, int error_number) {
  // Formats the error as "call: reason", for example "pipe: Too many open files".
  return Error(fmt::format("{}: {}", call, ErrnoText(error_number)));
}

// What a failed start names: the program, or for a child that runs none
// (a nest's holder), what it is.
Error StartError(const ChildProcessOptions& options, const std::string& reason) {
  const std::string& name = options.program.empty() ? options.title : options.program;
  return Error(fmt::format("fork/exec {}: {}", name, reason));
}

// The file actions dup2 the child's descriptors onto 0 to kTrampolineFileFd;
// one that already sat on one of those could be overwritten before its own
// turn, so it is moved above them.
Result<UniqueFd> AboveChildSlots(UniqueFd fd) {
  // A descriptor above kTrampolineFileFd is already out of the way. A lower one is copied,
  // close-on-exec, to the lowest free number past that slot, and the original is given up with the
  // argument.
  if (fd.Get() > kTrampolineFileFd) return fd;
  const int moved = ::fcntl(fd.Get(), F_DUPFD_CLOEXEC, kTrampolineFileFd + 1);
  if (moved < 0) return Fail(SystemError("fcntl", errno));
  return UniqueFd(moved);
}

// A pipe or a socket pair: the parent's end and the child's.
struct Pipe {
  UniqueFd read;
  UniqueFd write;  // the child's end
};

// Takes the two ends `fds` made, the child's moved above its slots.
Result<Pipe> ChildEndAboveSlots(const int (&fds)[2]) {
  // Only the child's end is moved, since only that end is named in the file actions.
  Pipe pair{UniqueFd(fds[0]), UniqueFd(fds[1])};
  auto theirs = AboveChildSlots(std::move(pair.write));
  if (!theirs) return Fail(theirs.error());
  pair.write = std::move(*theirs);
  return pair;
}

Result<Pipe> OpenPipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(SystemError("pipe", errno));
  return ChildEndAboveSlots(fds);
}

// The parent's and the trampoline's ends of the socket the environment of a
// prepared start goes through.
Result<Pipe> OpenEnvironmentSocket() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    return Fail(SystemError("socketpair", errno));
  }
  return ChildEndAboveSlots(fds);
}

// The start's description, sealed, so that what the trampoline reads is
// what was written here.
Result<UniqueFd> DescriptionFile(const TrampolineStart& start) {
  UniqueFd file(::memfd_create("korvane-start", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!file.Valid()) return Fail(SystemError("memfd_create", errno));
  const std::string bytes = EncodeTrampolineStart(start);
  for (size_t written = 0; written < bytes.size();) {
    const ssize_t wrote = ::write(file.Get(), bytes.data() + written, bytes.size() - written);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return Fail(SystemError("write the start's description", errno));
    written += static_cast<size_t>(wrote);
  }
  if (::fcntl(file.Get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    return Fail(SystemError("seal the start's description", errno));
  }
  return AboveChildSlots(std::move(file));
}

class SpawnFileActions {
 public:
  SpawnFileActions(int output, int errors, int status, int description, int environment, int trampoline) {
    posix_spawn_file_actions_init(&actions_);
    // Standard input is /dev/null, and the other ends land on the fixed numbers the trampoline
    // reads. Each dup2 copy drops close-on-exec, so it survives the exec.
    posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions_, output, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions_, errors, STDERR_FILENO);
    posix_spawn_file_actions_adddup2(&actions_, status, kExecStatusFd);
    posix_spawn_file_actions_adddup2(&actions_, description, kStartDescriptionFd);
    // The environment slot is filled only for a prepared start.
    if (environment >= 0) posix_spawn_file_actions_adddup2(&actions_, environment, kPreparedEnvironmentFd);
    posix_spawn_file_actions_adddup2(&actions_, trampoline, kTrampolineFileFd);
    // Descriptors opened elsewhere without close-on-exec must not leak in.
    posix_spawn_file_actions_addclosefrom_np(&actions_, kTrampolineFileFd + 1);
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
  // argv[0] is the title, and a program follows with its arguments. Title "t", program "/bin/p"
  // and args {"-a"} give {"t", "/bin/p", "-a"}; a child without a program gets the title alone.
  std::vector<std::string> arguments = {options.title};
  if (options.program.empty()) return arguments;
  arguments.push_back(options.program);
  arguments.insert(arguments.end(), options.args.begin(), options.args.end());
  return arguments;
}

// The pointers point into `texts`, which must stay alive and unchanged until posix_spawn returns.
// The list ends with the null pointer that exec expects.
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
  // The report is an int errno, optionally followed by text naming the failed step. Reading stops
  // at end of file or once the buffer is full, so longer text is cut at kMaxStartErrorText.
  std::array<char, sizeof(int) + kMaxStartErrorText> report{};
  size_t length = 0;
  for (;;) {
    const ssize_t got = ::read(status_fd, report.data() + length, report.size() - length);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    length += static_cast<size_t>(got);
    if (length == report.size()) break;
  }
  // End of file with nothing read means the program runs. A report shorter than an int counts as
  // EIO, and an int alone gives that errno's message.
  if (length == 0) return std::nullopt;
  if (length < sizeof(int)) return ErrnoText(EIO);
  if (length > sizeof(int)) return std::string(report.data() + sizeof(int), length - sizeof(int));
  int error_number = 0;
  std::memcpy(&error_number, report.data(), sizeof error_number);
  return ErrnoText(error_number);
}

void KillAndReap(pid_t pid) {
  ::kill(pid, SIGKILL);
  // SIGKILL cannot be caught, so waitpid returns once the child dies; only EINTR makes it repeat.
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

Result<SpawnedTrampoline> SpawnTrampoline(const ChildProcessOptions& options,
                                          const std::vector<std::string>* environment) {
  // The trampoline is opened once per process, so its failure fails every start with the same
  // text.
  const auto& trampoline = TrampolineProgram();
  if (!trampoline) return Fail(StartError(options, trampoline.error().Text()));
  auto output = OpenPipe();
  if (!output) return Fail(output.error());
  auto errors = OpenPipe();
  if (!errors) return Fail(errors.error());
  auto status = OpenPipe();
  if (!status) return Fail(status.error());
  // A null environment marks a prepared start: the child is spawned with an empty environment and
  // a description flagged as prepared, and SendEnvironment later writes the real environment to
  // the socket.
  const bool prepared = environment == nullptr;
  auto description =
      DescriptionFile({.parent = ::getpid(), .prepared = prepared, .confinement = options.confinement});
  if (!description) return Fail(description.error());
  std::optional<Pipe> later;
  if (prepared) {
    auto socket = OpenEnvironmentSocket();
    if (!socket) return Fail(socket.error());
    later = std::move(*socket);
  }

  std::vector<std::string> arguments = TrampolineArguments(options);
  std::vector<std::string> given = prepared ? std::vector<std::string>{} : *environment;
  const auto argv = NullTerminated(arguments);
  const auto envp = NullTerminated(given);
  // posix_spawn resolves this path in the child after the file actions run, so it names the slot
  // the trampoline's descriptor was copied to, not the file path, which an upgrade may replace.
  const std::string path = fmt::format("/proc/self/fd/{}", kTrampolineFileFd);
  pid_t pid = 0;
  {
    const SpawnFileActions actions(output->write.Get(), errors->write.Get(), status->write.Get(),
                                   description->Get(), later ? later->write.Get() : -1, trampoline->fd);
    const SpawnAttributes attributes;
    const int spawn_error =
        ::posix_spawn(&pid, path.c_str(), actions.Get(), attributes.Get(), argv.data(), envp.data());
    if (spawn_error != 0) {
      return Fail(StartError(options, fmt::format("{}: {}", trampoline->path, ErrnoText(spawn_error))));
    }
  }

  // Without a pidfd the child could not be tracked, so it is killed and reaped at once. errno is
  // saved first because KillAndReap may change it.
  UniqueFd pidfd(::pidfd_open(pid, 0));
  if (!pidfd.Valid()) {
    const int error_number = errno;
    KillAndReap(pid);
    return Fail(SystemError("pidfd_open", error_number));
  }
  AddLiveChild(pidfd.Get());
  // Only the parent's ends move into the result; the child's ends stay in the local Pipe objects
  // and go with them when this returns.
  return SpawnedTrampoline{.pid = pid,
                           .pidfd = std::move(pidfd),
                           .output = std::move(output->read),
                           .errors = std::move(errors->read),
                           .status = std::move(status->read),
                           .environment = later ? std::move(later->read) : UniqueFd()};
}

void SendEnvironment(SpawnedTrampoline& trampoline, const std::vector<std::string>& environment) {
  const std::string bytes = EncodePreparedEnvironment(environment);
  for (size_t sent = 0; sent < bytes.size();) {
    const ssize_t wrote =
        ::send(trampoline.environment.Get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) break;
    sent += static_cast<size_t>(wrote);
  }
  // Resetting the parent's end lets the trampoline see the end of the stream, whether or not every
  // byte was sent.
  trampoline.environment.Reset();
}

Result<std::unique_ptr<ChildProcess>> AwaitProgram(SpawnedTrampoline trampoline,
                                                  const ChildProcessOptions& options) {
  if (const auto start_error = ReadStartError(trampoline.status.Get())) {
    // A failed start is killed and reaped before its error is returned, so no trampoline outlives
    // it.
    Discard(trampoline);
    return Fail(StartError(options, *start_error));
  }
  const pid_t pid = trampoline.pid;
  try {
    // The pidfd, output and errors move into the ChildProcess; the status pipe is dropped along
    // with `trampoline`.
    return std::make_unique<ChildProcess>(ChildProcess::Private{}, pid, std::move(trampoline.pidfd),
                                          std::move(trampoline.output), std::move(trampoline.errors),
                                          options.output_limit);
  } catch (const std::system_error& error) {
    // The object let go of its descriptor as it failed.
    KillAndReap(pid);
    return Fail(fmt::format("start output reader: {}", error.what()));
  }
}

void Discard(SpawnedTrampoline& trampoline) {
  // A pidfd that was already reset means the child is gone, so a second call does nothing. The
  // pidfd is removed from the live children before Reset.
  if (!trampoline.pidfd.Valid()) return;
  KillAndReap(trampoline.pid);
  RemoveLiveChild(trampoline.pidfd.Get());
  trampoline.pidfd.Reset();
}

}  // namespace korvane::base
