#include "opencl/device_host.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/text.hpp"
#include "base/unique_fd.hpp"
#include "opencl/device_attempts.hpp"
#include "opencl/device_search.hpp"
#include "opencl/device_selection.hpp"
#include "opencl/host_idle.hpp"
#include "opencl/host_protocol.hpp"
#include "opencl/host_socket.hpp"
#include "opencl/program_cache.hpp"

namespace korvane::solveropencl {
namespace {

using namespace std::chrono_literals;

constexpr auto kRequestLimit = 2s;
constexpr auto kWatchPeriod = 20ms;

void SayReady(const std::string& text) {
  const std::string line = text + "\n";
  [[maybe_unused]] ssize_t ignored = ::write(kHostReadyFd, line.data(), line.size());
  ::close(kHostReadyFd);
}

// The one host of a device set holds this lock until it ends; the kernel
// lets go of it however the host ends.
base::Result<base::UniqueFd> TakeHostLock(const std::string& path) {
  base::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.Valid()) return base::Fail(fmt::format("open {}: {}", path, std::strerror(errno)));
  if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
    return base::Fail("another device host serves these devices");
  }
  return fd;
}

struct OpenDevices {
  std::vector<std::unique_ptr<DeviceAttempts>> attempts;
  std::vector<SearchDevice> search;
};

base::Result<OpenDevices> Open(const DeviceHostSettings& settings) {
  auto devices = DiscoverDevices(settings.kinds);
  if (!devices) return base::Fail(base::Error::Wrap("cannot list OpenCL devices", devices.error()));
  if (devices->empty()) return base::Fail("no OpenCL device found");
  std::vector<std::string> names;
  for (const Device& device : *devices) names.push_back(device.name);
  auto selected = SelectDevices(settings.gpu_ids, names);
  if (!selected) return base::Fail(selected.error());
  std::optional<ProgramCache> cache;
  if (settings.cache_folder) {
    if (auto opened = ProgramCache::Open(*settings.cache_folder)) cache = std::move(*opened);
  }
  OpenDevices opened;
  for (size_t number : *selected) {
    const Device& device = (*devices)[number];
    const std::string label = fmt::format("device {} {}", number, base::Quote(device.name));
    auto attempts = DeviceAttempts::Open(device, solverprogram::Seed{}, cache ? &*cache : nullptr, {});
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
  (void)SendAll(client.Get(), EncodeResponse(busy));
}

// Until `done`: stops the run when its client asks or goes away, and turns
// other clients away.
void Watch(int client, int listener, const std::atomic<bool>& done, std::atomic<bool>& stop) {
  while (!done.load()) {
    pollfd entries[] = {{client, POLLIN, 0}, {listener, POLLIN, 0}};
    if (::poll(entries, 2, static_cast<int>(kWatchPeriod.count())) <= 0) continue;
    if (entries[0].revents != 0) stop = true;
    if (entries[1].revents & POLLIN) TurnAway(listener);
  }
}

class Host {
 public:
  Host(OpenDevices devices, base::UniqueFd listener)
      : devices_(std::move(devices)), listener_(std::move(listener)) {}

  // Serves clients until none comes for `idle`, or a device fails. The
  // socket goes first, so a later client starts a new host, and a client
  // that connected just before is still served.
  void Serve(base::Duration idle, const std::string& socket_path) {
    const auto idle_ms = std::chrono::duration_cast<std::chrono::milliseconds>(idle).count();
    while (!failed_ && ServeNext(static_cast<int>(idle_ms))) {
    }
    ::unlink(socket_path.c_str());
    while (!failed_ && ServeNext(0)) {
    }
  }

 private:
  // Serves the next client that comes within `wait_ms`; false when none came.
  bool ServeNext(int wait_ms) {
    pollfd entry{listener_.Get(), POLLIN, 0};
    int ready;
    do {
      ready = ::poll(&entry, 1, wait_ms);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return false;
    base::UniqueFd client(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (client.Valid()) ServeOne(client.Get());
    return true;
  }

  // A device that failed ends the host once the run's client knows.
  void ServeOne(int client) {
    auto peer = PeerUid(client);
    if (!peer || *peer != ::geteuid()) return;
    const auto arrived = base::Clock::now();
    auto frame = ReceiveFrame(client, arrived + kRequestLimit);
    auto request = frame ? DecodeRequest(*frame) : base::Result<HostRequest>(base::Fail(frame.error()));
    if (!request) return;
    HostResponse response = Run(client, *request, arrived);
    (void)SendAll(client, EncodeResponse(response));
    failed_ = response.outcome.error.has_value();
  }

  HostResponse Run(int client, const HostRequest& request, base::Clock::time_point arrived) {
    HostResponse response;
    for (size_t n = 0; n < devices_.attempts.size(); ++n) {
      if (auto set = devices_.attempts[n]->SetSeed(request.seed); !set) {
        response.outcome.error = base::Error::Wrap(devices_.search[n].label, set.error());
        return response;
      }
    }
    std::atomic<bool> stop = false;
    std::atomic<bool> done = false;
    solverprogram::SearchLimits limits;
    limits.stop = &stop;
    limits.deadline = arrived + std::chrono::milliseconds(request.timeout_ms);
    limits.stop_at_solution = request.stop_at_solution;
    if (request.max_attempts > 0) limits.max_attempts = request.max_attempts;
    std::thread watcher(Watch, client, listener_.Get(), std::cref(done), std::ref(stop));
    response.outcome = SearchOnDevices(request.seed, devices_.search, limits);
    done = true;
    watcher.join();
    for (size_t n = 0; n < devices_.search.size(); ++n) {
      devices_.search[n].first_batch = response.outcome.next_batch_sizes[n];
    }
    if (response.outcome.first_batch_started) {
      response.first_batch_started_us = std::chrono::duration_cast<std::chrono::microseconds>(
                                            *response.outcome.first_batch_started - arrived)
                                            .count();
    }
    return response;
  }

  OpenDevices devices_;
  base::UniqueFd listener_;
  bool failed_ = false;
};

}  // namespace

base::Result<DeviceHostSettings> DeviceHostSettingsFrom(std::span<const std::string> args) {
  if (args.size() != 4) return base::Fail("a device host takes: socket, lock, device kinds, GPU IDs");
  const solverprogram::EnvironmentLookup environment = [](const char* name) { return std::getenv(name); };
  auto kinds = DeviceKindsFromSetting(args[2].c_str());
  if (!kinds) return base::Fail(kinds.error());
  auto idle = HostIdleFromEnvironment(environment);
  if (!idle) return base::Fail(idle.error());
  if (!*idle) return base::Fail("the device host is turned off (KORVANE_OPENCL_HOST_IDLE_MS=0)");
  return DeviceHostSettings{.address = {args[0], args[1]},
                            .kinds = *kinds,
                            .gpu_ids = args[3],
                            .cache_folder = ProgramCache::FolderFromEnvironment(environment),
                            .idle = **idle};
}

int RunDeviceHost(const DeviceHostSettings& settings) {
  auto lock = TakeHostLock(settings.address.lock);
  if (!lock) {
    SayReady(lock.error().Text());
    return 1;
  }
  auto devices = Open(settings);
  if (!devices) {
    SayReady(devices.error().Text());
    return 1;
  }
  auto listener = ListenAt(settings.address.socket);
  if (!listener) {
    SayReady(listener.error().Text());
    return 1;
  }
  SayReady("ready");
  Host(std::move(*devices), std::move(*listener)).Serve(settings.idle, settings.address.socket);
  return 0;
}

}  // namespace korvane::solveropencl
