// korvane-solver-opencl: the project's solver on OpenCL devices. It speaks
// the miner's solver contract like korvane-solver (seed in SOL_SEED, options
// on the command line, the solution as hex on standard output, metrics on
// standard error) and adds the GPU metrics: num_gpus, gpu_<n>_attempts and
// startup_ms, the time from start until the devices begin the first batch.
// The device work outlives a run: a resident device host keeps the devices
// open, and a run hands it its seed (see device_host.hpp).
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/text.hpp"
#include "common/program_options.hpp"
#include "common/run_report.hpp"
#include "common/solution_report.hpp"
#include "common/stop_signal.hpp"
#include "crypto/blake3.hpp"
#include "opencl/device_attempts.hpp"
#include "opencl/device_discovery.hpp"
#include "opencl/device_host.hpp"
#include "opencl/device_search.hpp"
#include "opencl/device_selection.hpp"
#include "opencl/host_address.hpp"
#include "opencl/host_client.hpp"
#include "opencl/host_proof.hpp"
#include "opencl/host_timing.hpp"
#include "opencl/program_cache.hpp"
#include "opencl/usage.hpp"

namespace korvane::solveropencl {
namespace {

using solverprogram::FailSetup;

// Every note and setup failure starts with this name.
constexpr std::string_view kProgram = "korvane-solver-opencl";

// Notes go to standard error as "korvane-solver-opencl: text", which keeps standard output for the
// solution alone.
void Note(const std::string& text) {
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(kProgram.size()), kProgram.data(),
               text.c_str());
}

// The program cache, when there is a usable folder for it; without one
// every run builds the kernel.
std::optional<ProgramCache> OpenCache(const solverprogram::EnvironmentLookup& environment) {
  const auto folder = ProgramCache::FolderFromEnvironment(environment);
  if (!folder) {
    Note("no cache folder (HOME is not set): the kernel is built on every run");
    return std::nullopt;
  }
  auto cache = ProgramCache::Open(*folder);
  if (!cache) {
    Note("kernel cache not used: " + cache.error().Text());
    return std::nullopt;
  }
  return std::move(*cache);
}

// `search` holds raw pointers to the objects that `attempts` owns, so the owners must outlive any
// search over them.
struct OpenedDevices {
  std::vector<std::unique_ptr<DeviceAttempts>> attempts;
  std::vector<SearchDevice> search;
};

std::vector<Device> FindDevices(const solverprogram::EnvironmentLookup& environment) {
  auto kinds = DeviceKindsFromSetting(environment("KORVANE_OPENCL_DEVICE_TYPE"));
  if (!kinds) FailSetup(kProgram, kinds.error().Text());
  auto devices = DiscoverDevices(*kinds);
  if (!devices) FailSetup(kProgram, "cannot list OpenCL devices: " + devices.error().Text());
  if (devices->empty()) {
    FailSetup(kProgram, *kinds == DeviceKinds::kGpus
                            ? "no OpenCL GPU found (KORVANE_OPENCL_DEVICE_TYPE=all admits "
                              "other devices, such as a CPU runtime)"
                            : "no OpenCL device found");
  }
  return std::move(*devices);
}

OpenedDevices OpenDevices(const std::vector<Device>& devices, const std::string& gpu_ids,
                          const solverprogram::Seed& seed, const ProgramCache* cache,
                          bool verbose) {
  std::vector<std::string> names;
  for (const Device& device : devices) names.push_back(device.name);
  // The selection gives indices into `devices`, which also label each device in notes and errors.
  auto selected = SelectDevices(gpu_ids, names);
  if (!selected) FailSetup(kProgram, selected.error().Text());
  OpenedDevices opened;
  for (size_t number : *selected) {
    const Device& device = devices[number];
    const std::string label = fmt::format("device {} {}", number, base::Quote(device.name));
    auto attempts = DeviceAttempts::Open(device, seed, cache, {});
    if (!attempts) FailSetup(kProgram, label + ": " + attempts.error().Text());
    // A kernel that could not be stored in the cache is only noted, and the device is still used.
    if (const auto& error = (*attempts)->CacheStoreError()) {
      Note(label + ": the built kernel was not cached: " + error->Text());
    }
    if (verbose) {
      Note(fmt::format("{} on {}: kernel {}", label, base::Quote(device.platform_name),
                       (*attempts)->ProgramFromCache() ? "from the cache" : "built"));
    }
    // The raw pointer is taken before the unique_ptr moves into `attempts`. Moving a unique_ptr
    // leaves the object where it is, so the pointer stays valid.
    opened.search.push_back({attempts->get(), label});
    opened.attempts.push_back(std::move(*attempts));
  }
  return opened;
}

// The devices' work through the device host, when it takes the run.
std::optional<HostedOutcome> TryDeviceHost(const solverprogram::EnvironmentLookup& environment,
                                           const solverprogram::ProgramOptions& options,
                                           const solverprogram::Seed& seed,
                                           const solverprogram::SearchLimits& limits,
                                           const solver::Layer1Cipher& cipher, base::Clock::time_point start) {
  // Both settings are checked first, so a bad value fails the run even when no host would be used.
  auto idle = HostIdleFromEnvironment(environment);
  if (!idle) FailSetup(kProgram, idle.error().Text());
  auto silence = HostSilenceFromEnvironment(environment);
  if (!silence) FailSetup(kProgram, silence.error().Text());
  const auto folder = ProgramCache::FolderFromEnvironment(environment);
  // No host is tried when the idle time is 0 or there is no cache folder; the caller then searches
  // itself.
  if (!*idle || !folder) return std::nullopt;
  const char* device_type = environment("KORVANE_OPENCL_DEVICE_TYPE");
  const ProofKey proof_key = ProofKeyOf(cipher);
  // The address is asked for with the cache folder, the device type, the GPU ids and the key made
  // from the layer-1 secret; an unset type is passed as an empty string.
  auto address = HostAddressFor(*folder, device_type ? device_type : "", options.gpu_ids, proof_key);
  if (!address) {
    Note("no device host: " + address.error().Text());
    return std::nullopt;
  }
  // Run sets limits.deadline before calling, and a missing attempt limit is sent as 0.
  return RunOnDeviceHost({.cache_folder = *folder,
                          .address = std::move(*address),
                          .proof_key = proof_key,
                          .device_type = device_type ? device_type : "",
                          .gpu_ids = options.gpu_ids,
                          .seed = seed,
                          .start = start,
                          .deadline = *limits.deadline,
                          .stop_at_solution = limits.stop_at_solution,
                          .max_attempts = limits.max_attempts.value_or(0),
                          .stop = limits.stop,
                          .silence = *silence,
                          .progress = limits.progress,
                          .note = Note});
}

// Whether the run may not start any more work: stopped, or past its deadline.
bool RunIsOver(const solverprogram::SearchLimits& limits) {
  return limits.stop->load() || base::Clock::now() >= *limits.deadline;
}

// The devices' work done by this run itself.
HostedOutcome SearchHere(const solverprogram::EnvironmentLookup& environment,
                         const solverprogram::ProgramOptions& options,
                         const solverprogram::Seed& seed, const solverprogram::SearchLimits& limits,
                         base::Clock::time_point start) {
  const std::vector<Device> devices = FindDevices(environment);
  const auto cache = OpenCache(environment);
  const OpenedDevices opened =
      OpenDevices(devices, options.gpu_ids, seed, cache ? &*cache : nullptr, options.verbose);
  // startup is the span from process start to the first batch, and it stays empty when no batch
  // began.
  HostedOutcome here{.outcome = SearchOnDevices(seed, opened.search, limits), .startup = std::nullopt};
  if (here.outcome.first_batch_started) here.startup = *here.outcome.first_batch_started - start;
  return here;
}

std::string GpuMetrics(const DeviceSearchOutcome& outcome,
                       std::optional<base::Duration> startup) {
  // With two devices at 5 and 7 attempts, this gives num_gpus=2, gpu_0_attempts=5 and
  // gpu_1_attempts=7, then startup_ms when known and the two candidate counts.
  std::string text = fmt::format("num_gpus={}\n", outcome.device_attempts.size());
  for (size_t n = 0; n < outcome.device_attempts.size(); ++n) {
    text += fmt::format("gpu_{}_attempts={}\n", n, outcome.device_attempts[n]);
  }
  if (startup) {
    // The startup span is truncated to whole milliseconds.
    text += fmt::format("startup_ms={}\n",
                        std::chrono::duration_cast<std::chrono::milliseconds>(*startup).count());
  }
  text += fmt::format("rejected_candidates={}\nlost_candidates={}\n", outcome.rejected_candidates,
                      outcome.lost_candidates);
  return text;
}

// Serves as the device host with the arguments after kDeviceHostArgument; settings that do not
// parse fail setup.
int ServeDevices(std::span<const std::string> args) {
  auto settings = DeviceHostSettingsFrom(args);
  if (!settings) FailSetup(kProgram, settings.error().Text());
  return RunDeviceHost(*settings);
}

int Run(const std::vector<std::string>& args) {
  // Taken first, so the deadline and startup_ms count from process start, setup included.
  const auto start = base::Clock::now();
  // The device host hashes (its key, the candidates) too, from threads.
  crypto::InitBlake3();
  // The device-host role is chosen before any option parsing, so its arguments never reach the
  // run's option parser.
  if (!args.empty() && args[0] == kDeviceHostArgument) {
    return ServeDevices(std::span(args).subspan(1));
  }
  const solverprogram::EnvironmentLookup environment = [](const char* name) {
    return std::getenv(name);
  };
  auto options =
      solverprogram::ParseProgramOptions(args, environment, solverprogram::GpuIdsOption::kAccepted);
  if (!options) FailSetup(kProgram, options.error().Text());
  if (options->help) {
    std::fputs(Usage().c_str(), stdout);
    return 0;
  }
  const auto cipher = solverprogram::LoadLayer1Cipher();
  if (!cipher) FailSetup(kProgram, cipher.error().Text());
  const auto seed = solverprogram::ReadSeed(environment);
  if (!seed) FailSetup(kProgram, seed.error().Text());

  solverprogram::SearchLimits limits;
  limits.stop = &solverprogram::StopOnTermination();
  // A timeout_ms of 5000, for example, puts the deadline 5 s after `start`.
  limits.deadline = start + std::chrono::milliseconds(options->timeout_ms);
  // A benchmark runs a fixed number of attempts and does not stop at a solution.
  limits.stop_at_solution = !options->benchmark;
  if (options->benchmark) limits.max_attempts = solverprogram::kBenchmarkAttempts;
  if (options->verbose) limits.progress = solverprogram::ProgressReporter(start);

  // The host is tried first; nullopt means no host is used or it did not take the run.
  auto hosted = TryDeviceHost(environment, *options, *seed, limits, **cipher, start);
  // A run stopped while it waited for the host opens no device.
  if (!hosted && RunIsOver(limits)) hosted = HostedOutcome{};
  // Otherwise the run opens the devices and searches itself.
  if (!hosted) hosted = SearchHere(environment, *options, *seed, limits, start);
  const DeviceSearchOutcome& outcome = hosted->outcome;
  // The metrics are written before any error is reported, so a failed run still shows its counts.
  const std::string metrics =
      solverprogram::MetricsText(outcome.search, base::Clock::now() - start, *options, "opencl") +
      GpuMetrics(outcome, hosted->startup);
  std::fputs(metrics.c_str(), stderr);
  if (outcome.error) FailSetup(kProgram, outcome.error->Text());

  // A benchmark never prints a solution, even when it found one.
  if (!outcome.search.solution || options->benchmark) return solverprogram::kNoSolution;
  // WriteSolution is handed the layer-1 cipher, and its failure counts as no solution.
  return solverprogram::WriteSolution(*outcome.search.solution, **cipher)
             ? solverprogram::kSolutionWritten
             : solverprogram::kNoSolution;
}

}  // namespace
}  // namespace korvane::solveropencl

// The program name is left out, so args[0] is the first real argument.
int main(int argc, char** argv) {
  return korvane::solveropencl::Run(std::vector<std::string>(argv + 1, argv + argc));
}
