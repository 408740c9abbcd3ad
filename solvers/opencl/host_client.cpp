#include "opencl/host_client.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/unique_fd.hpp"
#include "opencl/device_host.hpp"
#include "opencl/host_peer.hpp"
#include "opencl/host_protocol.hpp"
#include "opencl/host_socket.hpp"
#include "opencl/hosted_answer_check.hpp"

extern char** environ;

namespace korvane::solveropencl {
namespace {

using namespace std::chrono_literals;

// How often a wait looks at the stop flag, in case the signal came just
// before the wait began.
constexpr auto kPollPeriod = 20ms;
// A stopped host answers within a batch; the miner's grace after SIGTERM is 2 s.
constexpr auto kMostStopWait = 500ms;
constexpr size_t kMostReadyLineBytes = 4096;
constexpr std::string_view kOwnWork = "; this run uses the devices itself";
constexpr std::string_view kBusyNote =
    "the device host is busy with another run; this run uses the devices itself";

bool Stopped(const HostedRun& run) { return run.stop != nullptr && run.stop->load(); }

std::vector<char*> NullTerminated(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// The host's descriptors are put in place one after the other, so none of
// those they come from may be one of their places: each is moved above them.
base::Result<base::UniqueFd> AboveHostDescriptors(base::UniqueFd fd) {
  base::UniqueFd moved(::fcntl(fd.Get(), F_DUPFD_CLOEXEC, kHostProofKeyFd + 1));
  if (!moved.Valid()) return base::Fail(fmt::format("fcntl F_DUPFD_CLOEXEC: {}", std::strerror(errno)));
  return moved;
}

// A pipe that holds the proof key for the host to read.
base::Result<base::UniqueFd> ProofKeyPipe(const ProofKey& key) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return base::Fail(fmt::format("pipe: {}", std::strerror(errno)));
  base::UniqueFd read_end(pipe_fds[0]);
  base::UniqueFd write_end(pipe_fds[1]);
  if (::write(write_end.Get(), key.data(), key.size()) != static_cast<ssize_t>(key.size())) {
    return base::Fail(fmt::format("write the proof key: {}", std::strerror(errno)));
  }
  return AboveHostDescriptors(std::move(read_end));
}

// Starts this program as the device host, in a session of its own and
// with no descriptor of this run (the miner reads this run's output until
// every writer has closed it) but its ready pipe and the proof key's, and
// gives the read end of its ready pipe.
base::Result<base::UniqueFd> SpawnHost(const HostedRun& run) {
  auto key = ProofKeyPipe(run.proof_key);
  if (!key) return base::Fail(key.error());
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return base::Fail(fmt::format("pipe: {}", std::strerror(errno)));
  base::UniqueFd ready(pipe_fds[0]);
  auto ready_write = AboveHostDescriptors(base::UniqueFd(pipe_fds[1]));
  if (!ready_write) return base::Fail(ready_write.error());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
  }
  static_assert(kHostProofKeyFd == kHostReadyFd + 1);
  posix_spawn_file_actions_adddup2(&actions, ready_write->Get(), kHostReadyFd);
  posix_spawn_file_actions_adddup2(&actions, key->Get(), kHostProofKeyFd);
  posix_spawn_file_actions_addclosefrom_np(&actions, kHostProofKeyFd + 1);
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
                                   run.cache_folder.string(), run.device_type, run.gpu_ids};
  const auto argv = NullTerminated(args);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, "/proc/self/exe", &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return base::Fail(fmt::format("cannot start the device host: {}", std::strerror(spawned)));
  return ready;
}

// The host's first line on its ready pipe, or why there is none: waits
// until the run's deadline or a stop, whichever comes first.
std::string ReadyLine(int fd, const HostedRun& run) {
  std::string line;
  while (line.find('\n') == std::string::npos && line.size() < kMostReadyLineBytes) {
    if (!AwaitReadable(fd, run.deadline, kPollPeriod, [&] { return !Stopped(run); })) {
      return Stopped(run) ? "the run was stopped first" : "it was not ready before the run's deadline";
    }
    char buffer[256];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return line.empty() ? "it ended before it was ready" : line;
    line.append(buffer, static_cast<size_t>(got));
  }
  return line.substr(0, std::min(line.find('\n'), kMostReadyLineBytes));
}

// A connection to a host of this user, starting the host first when none
// listens.
base::Result<base::UniqueFd> Connect(const HostedRun& run) {
  const int folder = run.address.folder.Get();
  auto connected = ConnectTo(folder, run.address.SocketName());
  if (!connected && FailureOf(connected.error()) == ConnectFailure::kNobodyListens) {
    auto ready = SpawnHost(run);
    if (!ready) return base::Fail(ready.error());
    // Closing the pipe unread is fine: the host ignores SIGPIPE.
    if (const std::string line = ReadyLine(ready->Get(), run); line != "ready") {
      return base::Fail("the device host did not start: " + line);
    }
    connected = ConnectTo(folder, run.address.SocketName());
  }
  if (!connected) return base::Fail(base::Error::Wrap("cannot reach the device host", connected.error()));
  if (auto peer = CheckPeerIsThisUser(connected->Get()); !peer) {
    return base::Fail(base::Error::Wrap("the device host's socket is not this user's", peer.error()));
  }
  return connected;
}

// What a run handed to the host came to.
struct Followed {
  std::optional<HostResponse> answer;  // the last word: the outcome, or busy
  std::optional<base::Error> lost;     // why there is no answer
  std::optional<HostResponse> last_report;
};

// Reads the host's reports until its answer. The host must say something
// at least every `run.silence`; after a stop it has at most kMostStopWait.
Followed Follow(int fd, const HostedRun& run, const HostRequest& request) {
  Followed followed;
  const auto give_up = run.deadline + run.silence;
  const Proof proof = HostProof(run.proof_key, request.challenge);
  auto heard = base::Clock::now();
  std::optional<base::Clock::time_point> stop_limit;
  for (;;) {
    if (Stopped(run) && !stop_limit) {
      (void)SendAll(fd, std::string_view(&kStopRun, 1), base::Clock::now() + kPollPeriod);
      stop_limit = base::Clock::now() + std::min<base::Duration>(run.silence, kMostStopWait);
    }
    const auto limit = std::min({heard + run.silence, give_up, stop_limit.value_or(give_up)});
    if (!AwaitReadable(fd, limit, kPollPeriod, [&] { return stop_limit || !Stopped(run); })) {
      if (!stop_limit && Stopped(run)) continue;
      followed.lost = base::Error(fmt::format("it said nothing for {}", base::FormatDuration(base::Clock::now() - heard)));
      return followed;
    }
    auto frame = ReceiveFrame(fd, base::Clock::now() + run.silence);
    auto response = frame ? DecodeResponse(*frame) : base::Result<HostResponse>(base::Fail(frame.error()));
    if (!response) {
      followed.lost = response.error();
      return followed;
    }
    // A busy host answers before it reads the request, so unproven; the
    // run then works alone, as it would with no host.
    if (!response->busy && !ProofHolds(response->host_proof, proof)) {
      followed.lost = base::Error("it does not prove that it holds this miner's proof key");
      return followed;
    }
    heard = base::Clock::now();
    if (!response->progress) {
      followed.answer = std::move(*response);
      return followed;
    }
    if (auto sound = CheckHostedOutcome(request, response->outcome); !sound) {
      followed.lost = sound.error();
      return followed;
    }
    followed.last_report = std::move(*response);
    if (run.progress) run.progress(followed.last_report->outcome.search.attempts);
  }
}

// Whether the answer waiting on `fd` says the host is busy.
bool TurnedAway(int fd, const HostedRun& run) {
  auto frame = ReceiveFrame(fd, base::Clock::now() + run.silence);
  auto answer = frame ? DecodeResponse(*frame) : base::Result<HostResponse>(base::Fail(frame.error()));
  return answer && answer->busy;
}

HostedOutcome Hosted(const HostResponse& response, base::Clock::time_point sent, const HostedRun& run) {
  HostedOutcome hosted{.outcome = response.outcome, .startup = std::nullopt};
  if (response.first_batch_started_us) {
    hosted.startup = (sent - run.start) + std::chrono::microseconds(*response.first_batch_started_us);
  }
  return hosted;
}

}  // namespace

std::optional<HostedOutcome> RunOnDeviceHost(const HostedRun& run) {
  auto connection = Connect(run);
  if (!connection) {
    run.note(connection.error().Text() + std::string(kOwnWork));
    return std::nullopt;
  }
  const auto challenge = NewChallenge();
  if (!challenge) {
    run.note(challenge.error().Text() + std::string(kOwnWork));
    return std::nullopt;
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(run.deadline - base::Clock::now());
  const HostRequest request{.host_key = run.address.key,
                            .challenge = *challenge,
                            .run_proof = RunProof(run.proof_key, *challenge),
                            .seed = run.seed,
                            .timeout_ms = std::max<int64_t>(left.count(), 0),
                            .stop_at_solution = run.stop_at_solution,
                            .max_attempts = run.max_attempts};
  const auto sent = base::Clock::now();
  if (auto written = SendAll(connection->Get(), EncodeRequest(request), sent + run.silence); !written) {
    // A busy host answers and closes at once, maybe before the request is in.
    run.note(TurnedAway(connection->Get(), run)
                 ? std::string(kBusyNote)
                 : "cannot reach the device host: " + written.error().Text() + std::string(kOwnWork));
    return std::nullopt;
  }
  const Followed followed = Follow(connection->Get(), run, request);
  if (followed.answer && followed.answer->busy) {
    run.note(std::string(kBusyNote));
    return std::nullopt;
  }
  std::optional<base::Error> lost = followed.lost;
  if (followed.answer) {
    if (auto sound = CheckHostedOutcome(request, followed.answer->outcome); sound) {
      return Hosted(*followed.answer, sent, run);
    } else {
      lost = base::Error::Wrap("its answer is refused", sound.error());
    }
  }
  const std::string why = "the device host was lost during the run: " + lost->Text();
  if (!Stopped(run) && base::Clock::now() < run.deadline) {
    run.note(why + std::string(kOwnWork));
    return std::nullopt;
  }
  run.note(why);
  return followed.last_report ? Hosted(*followed.last_report, sent, run) : HostedOutcome{};
}

}  // namespace korvane::solveropencl
