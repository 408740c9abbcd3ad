#include "opencl/host_client.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/unique_fd.hpp"
#include "opencl/device_host.hpp"
#include "opencl/host_protocol.hpp"
#include "opencl/host_socket.hpp"

extern char** environ;

namespace korvane::solveropencl {
namespace {

using namespace std::chrono_literals;

constexpr auto kWatchPeriod = 20ms;
// A host stops a run within one batch (about 100 ms); its answer may take
// this much longer than the run's own deadline before the run gives up.
constexpr auto kAnswerGrace = 5s;
constexpr std::string_view kBusyNote =
    "the device host is busy with another run; this run uses the devices itself";

std::vector<char*> NullTerminated(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Starts this program as the device host, in a session of its own and
// with no descriptor of this run (the miner reads this run's output until
// every writer has closed it), and gives the read end of its ready pipe.
base::Result<base::UniqueFd> SpawnHost(const HostedRun& run) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return base::Fail(fmt::format("pipe: {}", std::strerror(errno)));
  base::UniqueFd ready(pipe_fds[0]);
  base::UniqueFd ready_write(pipe_fds[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, ready_write.Get(), kHostReadyFd);
  posix_spawn_file_actions_addclosefrom_np(&actions, kHostReadyFd + 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal : {SIGTERM, SIGINT, SIGPIPE}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> args = {"korvane-solver-opencl", std::string(kDeviceHostArgument),
                                   run.address.socket, run.address.lock, run.device_type, run.gpu_ids};
  const auto argv = NullTerminated(args);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, "/proc/self/exe", &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return base::Fail(fmt::format("cannot start the device host: {}", std::strerror(spawned)));
  return ready;
}

// The host's first line on its ready pipe, waiting until `deadline`.
std::string ReadyLine(int fd, base::Clock::time_point deadline) {
  std::string line;
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - base::Clock::now());
    if (left.count() <= 0) return "it was not ready before the run's deadline";
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    char buffer[256];
    const ssize_t got = ready > 0 ? ::read(fd, buffer, sizeof buffer) : 0;
    if (got <= 0) return line.empty() ? "it ended before it was ready" : line;
    line.append(buffer, static_cast<size_t>(got));
  }
  return line.substr(0, line.find('\n'));
}

// A connection to the host, starting it first when none listens.
base::Result<base::UniqueFd> ConnectOrStart(const HostedRun& run) {
  if (auto connected = ConnectTo(run.address.socket)) return connected;
  auto ready = SpawnHost(run);
  if (!ready) return base::Fail(ready.error());
  if (const std::string line = ReadyLine(ready->Get(), run.deadline); line != "ready") {
    return base::Fail("the device host did not start: " + line);
  }
  return ConnectTo(run.address.socket);
}

// The host's answer; asks it to stop when `stop` is set meanwhile.
base::Result<HostResponse> AwaitAnswer(int fd, const HostedRun& run) {
  bool stop_sent = false;
  const auto give_up = run.deadline + kAnswerGrace;
  for (;;) {
    if (run.stop != nullptr && run.stop->load() && !stop_sent) {
      stop_sent = true;
      (void)SendAll(fd, std::string_view(&kStopRun, 1));
    }
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(kWatchPeriod.count()));
    if (ready > 0) break;
    if (base::Clock::now() > give_up) return base::Fail("no answer before the run's deadline");
  }
  auto frame = ReceiveFrame(fd, give_up);
  if (!frame) return base::Fail(frame.error());
  return DecodeResponse(*frame);
}

// Whether the host's answer waiting on `fd` says it is busy.
bool TurnedAway(int fd) {
  auto frame = ReceiveFrame(fd, base::Clock::now() + kAnswerGrace);
  auto answer = frame ? DecodeResponse(*frame) : base::Result<HostResponse>(base::Fail(frame.error()));
  return answer && answer->busy;
}

}  // namespace

std::optional<HostedOutcome> RunOnDeviceHost(const HostedRun& run) {
  auto connection = ConnectOrStart(run);
  if (!connection) {
    run.note(connection.error().Text() + "; this run uses the devices itself");
    return std::nullopt;
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(run.deadline - base::Clock::now());
  const HostRequest request{.seed = run.seed,
                            .timeout_ms = std::max<int64_t>(left.count(), 0),
                            .stop_at_solution = run.stop_at_solution,
                            .max_attempts = run.max_attempts};
  const auto sent = base::Clock::now();
  if (auto written = SendAll(connection->Get(), EncodeRequest(request)); !written) {
    // A busy host answers and closes at once, maybe before the request is in.
    run.note(TurnedAway(connection->Get()) ? std::string(kBusyNote)
                                           : "cannot reach the device host: " + written.error().Text() +
                                                 "; this run uses the devices itself");
    return std::nullopt;
  }
  auto answer = AwaitAnswer(connection->Get(), run);
  if (!answer) {
    run.note("the device host ended during the run: " + answer.error().Text());
    return HostedOutcome{};
  }
  if (answer->busy) {
    run.note(std::string(kBusyNote));
    return std::nullopt;
  }
  HostedOutcome hosted{.outcome = std::move(answer->outcome), .startup = std::nullopt};
  if (answer->first_batch_started_us) {
    hosted.startup = (sent - run.start) + std::chrono::microseconds(*answer->first_batch_started_us);
  }
  return hosted;
}

}  // namespace korvane::solveropencl
