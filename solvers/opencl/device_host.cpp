#include "opencl/device_host.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/text.hpp"
#include "base/unique_fd.hpp"
#include "opencl/device_attempts.hpp"
#include "opencl/device_search.hpp"
#include "opencl/device_selection.hpp"
#include "opencl/host_address.hpp"
#include "opencl/host_peer.hpp"
#include "opencl/host_proof.hpp"
#include "opencl/host_protocol.hpp"
#include "opencl/host_socket.hpp"
#include "opencl/host_timing.hpp"
#include "opencl/program_cache.hpp"

namespace korvane::solveropencl {
namespace {

using namespace std::chrono_literals;

constexpr auto kRequestLimit = 2s;
constexpr auto kAnswerLimit = 2s;
constexpr auto kBusyAnswerLimit = 100ms;
constexpr auto kWatchPeriod = 20ms;

void SayReady(const std::string& text) {
  const std::string line = text + "\n";
  [[maybe_unused]] ssize_t ignored = ::write(kHostReadyFd, line.data(), line.size());
  ::close(kHostReadyFd);
}

// The one host of a key holds this lock until it ends; the kernel lets go
// of it however the host ends.
base::Result<base::UniqueFd> TakeHostLock(const HostAddress& address) {
  const std::string name = address.LockName();
  base::UniqueFd fd(::openat(address.folder.Get(), name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.Valid()) return base::Fail(fmt::format("open {}: {}", name, std::strerror(errno)));
  if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
    return base::Fail("another device host serves these devices");
  }
  return fd;
}

struct OpenDevices {
  std::vector<std::unique_ptr<DeviceAttempts>> attempts;
  std::vector<SearchDevice> search;
};

// Opens a device and launches the kernel once, since some runtimes finish
// compiling it only then: the first run served does not wait for that.
base::Result<std::unique_ptr<DeviceAttempts>> OpenWarm(const Device& device, const ProgramCache* cache) {
  auto attempts = DeviceAttempts::Open(device, solverprogram::Seed{}, cache, {});
  if (!attempts) return attempts;
  if (auto warm = (*attempts)->Run(0, 1); !warm) return base::Fail(warm.error());
  return attempts;
}

base::Result<OpenDevices> Open(const DeviceHostSettings& settings) {
  auto devices = DiscoverDevices(settings.kinds);
  if (!devices) return base::Fail(base::Error::Wrap("cannot list OpenCL devices", devices.error()));
  if (devices->empty()) return base::Fail("no OpenCL device found");
  std::vector<std::string> names;
  for (const Device& device : *devices) names.push_back(device.name);
  auto selected = SelectDevices(settings.gpu_ids, names);
  if (!selected) return base::Fail(selected.error());
  std::optional<ProgramCache> cache;
  if (auto opened = ProgramCache::Open(settings.cache_folder)) cache = std::move(*opened);
  OpenDevices opened;
  for (size_t number : *selected) {
    const Device& device = (*devices)[number];
    const std::string label = fmt::format("device {} {}", number, base::Quote(device.name));
    auto attempts = OpenWarm(device, cache ? &*cache : nullptr);
    if (!attempts) return base::Fail(base::Error::Wrap(label, attempts.error()));
    opened.search.push_back({attempts->get(), label, 0});
    opened.attempts.push_back(std::move(*attempts));
  }
  return opened;
}

// Tells a client that came while a run is under way to do its own work.
void TurnAway(int listener) {
  base::UniqueFd client(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
  if (!client.Valid()) return;
  HostResponse busy;
  busy.busy = true;
  (void)SendAll(client.Get(), EncodeResponse(busy), base::Clock::now() + kBusyAnswerLimit);
}

// Until `done`: stops the run when its client asks or goes away, and turns
// other clients away. Once stopped, the client's byte (or hang-up) is left
// alone: it would wake every poll.
void Watch(int client, int listener, const std::atomic<bool>& done, std::atomic<bool>& stop) {
  while (!done.load()) {
    pollfd entries[] = {{listener, POLLIN, 0}, {client, POLLIN, 0}};
    const nfds_t watched = stop.load() ? 1 : 2;
    if (::poll(entries, watched, static_cast<int>(kWatchPeriod.count())) <= 0) continue;
    if (watched == 2 && entries[1].revents != 0) stop = true;
    if (entries[0].revents & POLLIN) TurnAway(listener);
  }
}

// How far a run got, as the host reports it, with its proof.
HostResponse Report(const DeviceSearchOutcome& so_far, base::Clock::time_point arrived, bool progress,
                    const Proof& proof) {
  HostResponse response;
  response.host_proof = proof;
  response.progress = progress;
  response.outcome = so_far;
  if (progress) response.outcome.search.solution.reset();
  if (so_far.first_batch_started) {
    response.first_batch_started_us =
        std::chrono::duration_cast<std::chrono::microseconds>(*so_far.first_batch_started - arrived).count();
  }
  return response;
}

class Host {
 public:
  Host(OpenDevices devices, base::UniqueFd listener, HostAddress address, const ProofKey& proof_key)
      : devices_(std::move(devices)),
        listener_(std::move(listener)),
        address_(std::move(address)),
        proof_key_(proof_key) {}

  // Serves clients until no run has come for `idle`, or a device fails; a
  // client turned away unheard (another program, another key) does not keep
  // the host. The socket goes first, so a later client starts a new host,
  // and a client that connected just before is still served.
  void Serve(base::Duration idle) {
    auto leave_at = base::Clock::now() + idle;
    while (!failed_ && base::Clock::now() < leave_at) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(leave_at - base::Clock::now());
      if (ServeNext(static_cast<int>(left.count())) == Arrival::kServed) leave_at = base::Clock::now() + idle;
    }
    ::unlinkat(address_.folder.Get(), address_.SocketName().c_str(), 0);
    while (!failed_ && ServeNext(0) != Arrival::kNone) {
    }
  }

 private:
  enum class Arrival { kNone, kTurnedAway, kServed };

  // Takes the next client that comes within `wait_ms`.
  Arrival ServeNext(int wait_ms) {
    pollfd entry{listener_.Get(), POLLIN, 0};
    int ready;
    do {
      ready = ::poll(&entry, 1, wait_ms);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return Arrival::kNone;
    base::UniqueFd client(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    return client.Valid() && ServeOne(client.Get()) ? Arrival::kServed : Arrival::kTurnedAway;
  }

  // Whether the client was a run of this key that holds the miner's proof
  // key. A device that failed ends the host once the run's client knows.
  bool ServeOne(int client) {
    if (!CheckPeerIsThisUser(client)) return false;
    const auto arrived = base::Clock::now();
    auto frame = ReceiveFrame(client, arrived + kRequestLimit);
    auto request = frame ? DecodeRequest(*frame) : base::Result<HostRequest>(base::Fail(frame.error()));
    if (!request || request->host_key != address_.key ||
        !ProofHolds(request->run_proof, RunProof(proof_key_, request->challenge))) {
      return false;
    }
    HostResponse response = Run(client, *request, arrived, HostProof(proof_key_, request->challenge));
    (void)SendAll(client, EncodeResponse(response), base::Clock::now() + kAnswerLimit);
    failed_ = response.outcome.error.has_value();
    return true;
  }

  HostResponse Run(int client, const HostRequest& request, base::Clock::time_point arrived, const Proof& proof) {
    for (size_t n = 0; n < devices_.attempts.size(); ++n) {
      if (auto set = devices_.attempts[n]->SetSeed(request.seed); !set) {
        HostResponse response;
        response.host_proof = proof;
        response.outcome.error = base::Error::Wrap(devices_.search[n].label, set.error());
        return response;
      }
    }
    DeviceSearchOutcome none;
    none.device_attempts.assign(devices_.search.size(), 0);
    // Progress never waits for a client that does not read: the first
    // report that does not fit ends the reports of this run.
    bool reporting =
        SendAll(client, EncodeResponse(Report(none, arrived, true, proof)), base::Clock::now()).has_value();
    const BatchObserver report = [&](const DeviceSearchOutcome& so_far) {
      if (reporting) {
        reporting = SendAll(client, EncodeResponse(Report(so_far, arrived, true, proof)), base::Clock::now()).has_value();
      }
    };
    std::atomic<bool> stop = false;
    std::atomic<bool> done = false;
    solverprogram::SearchLimits limits;
    limits.stop = &stop;
    limits.deadline = arrived + std::chrono::milliseconds(request.timeout_ms);
    limits.stop_at_solution = request.stop_at_solution;
    if (request.max_attempts > 0) limits.max_attempts = request.max_attempts;
    std::thread watcher(Watch, client, listener_.Get(), std::cref(done), std::ref(stop));
    const DeviceSearchOutcome outcome = SearchOnDevices(request.seed, devices_.search, limits, {}, report);
    done = true;
    watcher.join();
    for (size_t n = 0; n < devices_.search.size(); ++n) {
      devices_.search[n].first_batch = outcome.next_batch_sizes[n];
    }
    return Report(outcome, arrived, false, proof);
  }

  OpenDevices devices_;
  base::UniqueFd listener_;
  HostAddress address_;
  ProofKey proof_key_;
  bool failed_ = false;
};

}  // namespace

base::Result<DeviceHostSettings> DeviceHostSettingsFrom(std::span<const std::string> args) {
  if (args.size() != 3) return base::Fail("a device host takes: cache folder, device type, GPU IDs");
  const solverprogram::EnvironmentLookup environment = [](const char* name) { return std::getenv(name); };
  auto kinds = DeviceKindsFromSetting(args[1].c_str());
  if (!kinds) return base::Fail(kinds.error());
  auto idle = HostIdleFromEnvironment(environment);
  if (!idle) return base::Fail(idle.error());
  if (!*idle) return base::Fail("the device host is turned off (KORVANE_OPENCL_HOST_IDLE_MS=0)");
  return DeviceHostSettings{.cache_folder = args[0],
                            .device_type = args[1],
                            .kinds = *kinds,
                            .gpu_ids = args[2],
                            .idle = **idle};
}

int RunDeviceHost(const DeviceHostSettings& settings) {
  // The run that started the host may have given up on its ready line, and
  // a client may leave before its answer: neither ends the host.
  ::signal(SIGPIPE, SIG_IGN);
  auto proof_key = ReadProofKey(kHostProofKeyFd);
  if (!proof_key) {
    SayReady(proof_key.error().Text());
    return 1;
  }
  auto address = HostAddressFor(settings.cache_folder, settings.device_type, settings.gpu_ids, *proof_key);
  if (!address) {
    SayReady(address.error().Text());
    return 1;
  }
  auto lock = TakeHostLock(*address);
  if (!lock) {
    SayReady(lock.error().Text());
    return 1;
  }
  auto devices = Open(settings);
  if (!devices) {
    SayReady(devices.error().Text());
    return 1;
  }
  auto listener = ListenAt(address->folder.Get(), address->SocketName());
  if (!listener) {
    SayReady(listener.error().Text());
    return 1;
  }
  SayReady("ready");
  Host(std::move(*devices), std::move(*listener), std::move(*address), *proof_key).Serve(settings.idle);
  return 0;
}

}  // namespace korvane::solveropencl
