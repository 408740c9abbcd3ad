#include "soak/soak_run.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <thread>

#include "e2e/local_pool_process.hpp"
#include "e2e/processes.hpp"
#include "soak/fault_schedule.hpp"
#include "soak/miner_supervisor.hpp"
#include "soak/process_probe.hpp"
#include "soak/soak_accounts.hpp"

namespace korvane::soak {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr auto kSamplePeriod = 1s;
// Descriptors and memory are compared over the samples of this long a
// window, so a solver run or a request under way at one instant does not count.
constexpr auto kWindow = 5s;
// Requests end within a second and solver runs within five; a descriptor
// held for this long belongs to the miner for good, or has leaked.
constexpr auto kHeld = 15s;
constexpr int64_t kHeldDescriptorSlack = 2;
constexpr double kMemoryGrowthLimit = 0.10;
// Longer than any request time-out, retry pause or refused-assignment spell
// of the run: a miner that starts no solver run for this long is stuck.
constexpr auto kQuietLimit = 30s;
constexpr auto kRestartLimit = 30s;
constexpr auto kStartLimit = 60s;
constexpr auto kEpochSettle = 8s;
constexpr auto kLeftoverLimit = 5s;
// Longer than both request time-outs below.
constexpr auto kStall = 2500ms;

// Inside the run's folder, so that a solver left running is found there; one
// level below the miner folder, where the solver finds the deployment settings.
fs::path RealSolverPath(const fs::path& dir) { return dir / "miner" / "real-solver" / "korvane-solver"; }

json MinerTimings() {
  return {{"checkin_interval", 500},        {"status_interval", 5000},
          {"dashboard_interval", 60000},    {"assignment_check_interval", 5000},
          {"assignment_recovery_interval", 500}, {"assignment_request_timeout", 1000},
          {"pool_request_timeout", 1000},   {"retry_initial_delay", 100},
          {"work_timeout", 3000},           {"drain_limit", 2000}};
}

double SecondsOf(base::Duration duration) {
  return std::chrono::duration<double>(duration).count();
}

int64_t CountLines(const fs::path& file) {
  std::ifstream in(file);
  return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
}

int64_t CountTemporaryFiles(const fs::path& folder) {
  int64_t count = 0;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->path().filename().string().starts_with(".tmp-")) ++count;
  }
  return count;
}

struct Sample {
  double at = 0;  // seconds since the start
  std::optional<ProcessSample> miner;
  int64_t solver_runs = 0;  // ledger lines so far
};

// The smallest value of `field` over the samples of `pid` in [from, to].
std::optional<int64_t> WindowMinimum(const std::vector<Sample>& samples, pid_t pid, double from,
                                     double to, int64_t ProcessSample::*field) {
  std::optional<int64_t> smallest;
  for (const Sample& sample : samples) {
    if (!sample.miner || sample.miner->pid != pid || sample.at < from || sample.at > to) continue;
    const int64_t value = (*sample.miner).*field;
    smallest = smallest ? std::min(*smallest, value) : value;
  }
  return smallest;
}

// The sample of `pid` nearest to `at`.
const Sample* NearestSample(const std::vector<Sample>& samples, pid_t pid, double at) {
  const Sample* nearest = nullptr;
  for (const Sample& sample : samples) {
    if (!sample.miner || sample.miner->pid != pid) continue;
    if (!nearest || std::abs(sample.at - at) < std::abs(nearest->at - at)) nearest = &sample;
  }
  return nearest;
}

// How many descriptors of `pid` open at `at` were open kHeld before as well.
int64_t HeldDescriptors(const std::vector<Sample>& samples, pid_t pid, double at) {
  const Sample* now = NearestSample(samples, pid, at);
  const Sample* before = NearestSample(samples, pid, at - SecondsOf(kHeld));
  if (!now || !before || now == before) return -1;
  std::vector<std::string> both;
  std::set_intersection(now->miner->descriptor_targets.begin(),
                        now->miner->descriptor_targets.end(),
                        before->miner->descriptor_targets.begin(),
                        before->miner->descriptor_targets.end(), std::back_inserter(both));
  return static_cast<int64_t>(both.size());
}

// The miner process whose resources are judged, and the span of its samples
// up to the end of the fault phase: the process with the longest span, which
// is the only one unless the pool asked for a restart.
struct JudgedProcess {
  pid_t pid = 0;
  double from = 0;
  double to = 0;
};

JudgedProcess LongestLived(const std::vector<Sample>& samples, double until) {
  std::map<pid_t, JudgedProcess> spans;
  for (const Sample& sample : samples) {
    if (!sample.miner || sample.at > until) continue;
    const pid_t pid = sample.miner->pid;
    spans.try_emplace(pid, JudgedProcess{pid, sample.at, sample.at}).first->second.to = sample.at;
  }
  JudgedProcess longest;
  for (const auto& [pid, span] : spans) {
    if (span.to - span.from > longest.to - longest.from) longest = span;
  }
  return longest;
}

// The longest time in [0, until] in which the ledger did not grow: no
// solver run ended or started misbehaving.
double LongestQuiet(const std::vector<Sample>& samples, double until) {
  double longest = 0;
  double last_growth = 0;
  int64_t runs = 0;
  for (const Sample& sample : samples) {
    if (sample.at > until) break;
    if (sample.solver_runs > runs) {
      runs = sample.solver_runs;
      last_growth = sample.at;
    }
    longest = std::max(longest, sample.at - last_growth);
  }
  return longest;
}

class SoakRun {
 public:
  explicit SoakRun(const SoakOptions& options)
      : options_(options),
        ledger_(options.dir / "chaos-ledger.jsonl"),
        pool_(options.dir / "pool", options.dir / "miner", options.dir / "pool.log",
              {"--solver", options.chaos_solver_program, "--http", "--timings-ms",
               MinerTimings().dump()}),
        faults_(pool_, options.seed, kStall) {}

  SoakResult Run();

 private:
  MinerLaunch Launch() const;
  // Starts faults and takes samples until `until`, or until `done` holds.
  void Drive(base::Clock::time_point until, const std::function<bool()>& done = {});
  double Now() const { return SecondsOf(base::Clock::now() - start_); }
  void Check(bool holds, std::string failure);
  void CheckProcessesAndFiles(double fault_end);
  void CheckAccounts();
  void CheckFaultPhaseStarts(const PoolAccounts& pool);

  const SoakOptions& options_;
  const fs::path ledger_;
  e2e::LocalPoolProcess pool_;
  FaultSchedule faults_;
  base::Clock::time_point start_ = base::Clock::now();
  base::Clock::time_point next_fault_ = start_;
  std::vector<Sample> samples_;
  std::unique_ptr<MinerSupervisor> miner_;
  int64_t fault_starts_ = 0;  // miner starts up to the end of the fault phase
  SoakResult result_;
};

MinerLaunch SoakRun::Launch() const {
  const fs::path& dir = options_.dir;
  const std::map<std::string, std::string> chaos = {
      {"KORVANE_CHAOS_SOLVER", RealSolverPath(dir).string()},
      {"KORVANE_CHAOS_LEDGER", ledger_.string()},
      {"KORVANE_CHAOS_PERCENT", std::to_string(options_.chaos_percent)}};
  return {.program = options_.miner_program,
          .args = {"--miner-folder", (dir / "miner").string(), "--log-path",
                   (dir / "logs").string(), "--threads", std::to_string(options_.threads),
                   "--worker", "soak-worker", "--miner", "soak-miner"},
          .env = e2e::MinerEnvironment(dir, chaos)};
}

void SoakRun::Drive(base::Clock::time_point until, const std::function<bool()>& done) {
  while (base::Clock::now() < until && !(done && done())) {
    if (base::Clock::now() >= next_fault_) {
      faults_.Step();
      next_fault_ += options_.fault_interval;
    }
    const pid_t pid = miner_->CurrentPid();
    samples_.push_back({.at = Now(),
                        .miner = pid ? SampleProcess(pid) : std::nullopt,
                        .solver_runs = CountLines(ledger_)});
    std::this_thread::sleep_for(kSamplePeriod);
  }
}

void SoakRun::Check(bool holds, std::string failure) {
  if (!holds) result_.failures.push_back(std::move(failure));
}

SoakResult SoakRun::Run() {
  miner_ = std::make_unique<MinerSupervisor>(Launch());
  // Faults start once the miner mines: an initial assignment that fails
  // its retries ends the miner with status 1 by design, and the fault
  // phase is meant for one long-lived process.
  const auto give_up = base::Clock::now() + kStartLimit;
  while (CountLines(ledger_) == 0 && base::Clock::now() < give_up) {
    std::this_thread::sleep_for(100ms);
  }
  Check(CountLines(ledger_) > 0, "the miner ran no solver within 60 s of its start");
  start_ = base::Clock::now();
  next_fault_ = start_ + options_.fault_interval;

  Drive(start_ + options_.fault_phase);
  const double fault_end = Now();
  fault_starts_ = miner_->Starts();

  faults_.Settle();
  for (int64_t change = 0; change < options_.epoch_changes; ++change) {
    const int64_t before = miner_->Starts();
    pool_.Control("advance-epoch");
    Drive(base::Clock::now() + kRestartLimit, [&] { return miner_->Starts() > before; });
    Drive(base::Clock::now() + kEpochSettle);
  }
  faults_.Settle();
  const int64_t starts = miner_->Starts();
  const bool stopped_in_time = miner_->Stop();
  const double total = Now();

  const auto exits = miner_->Exits();
  json exit_list = json::array();
  for (const MinerExit& exit : exits) {
    exit_list.push_back({{"exit_code", exit.exit_code}, {"signal", exit.signal},
                         {"at_seconds", exit.at_seconds}});
    Check(exit.signal == 0 && (exit.exit_code == 0 || exit.exit_code == 1),
          fmt::format("the miner ended with status {} / signal {} at {:.0f} s", exit.exit_code,
                      exit.signal, exit.at_seconds));
  }
  Check(starts >= 1 + options_.epoch_changes,
        fmt::format("{} epoch changes but only {} starts", options_.epoch_changes, starts));
  Check(stopped_in_time, "the miner did not exit within 30 s of SIGTERM");
  Check(!exits.empty() && exits.back().exit_code == 0, "the last exit was not status 0");
  result_.report["seconds"] = {{"fault_phase", fault_end}, {"total", total}};
  result_.report["miner"] = {{"starts", starts}, {"exits", exit_list}};
  result_.report["faults_started"] = faults_.Started();

  CheckProcessesAndFiles(fault_end);
  CheckAccounts();
  result_.report["failures"] = result_.failures;
  return std::move(result_);
}

void SoakRun::CheckProcessesAndFiles(double fault_end) {
  const JudgedProcess judged = LongestLived(samples_, fault_end);
  // Memory and descriptors are compared against this point: one minute into
  // the process's life in the fault phase, or halfway through a shorter one.
  const double early = judged.from + std::min(SecondsOf(1min), (judged.to - judged.from) / 2);
  const double window = SecondsOf(kWindow);
  json process = {{"seconds", {{"from", judged.from}, {"to", judged.to}}}};
  for (auto [name, field] : {std::pair{"resident_kib", &ProcessSample::resident_kib},
                             std::pair{"descriptors", &ProcessSample::descriptors},
                             std::pair{"threads", &ProcessSample::threads},
                             std::pair{"zombie_children", &ProcessSample::zombie_children}}) {
    process[name] = {
        {"early", WindowMinimum(samples_, judged.pid, early - window, early, field).value_or(-1)},
        {"end", WindowMinimum(samples_, judged.pid, judged.to - window, judged.to, field)
                    .value_or(-1)}};
  }
  const int64_t early_held = HeldDescriptors(samples_, judged.pid, early);
  const int64_t end_held = HeldDescriptors(samples_, judged.pid, judged.to);
  process["descriptors_held_15s"] = {{"early", early_held}, {"end", end_held}};
  result_.report["miner_process"] = process;
  Check(early_held > 0 && end_held > 0, "no descriptor samples of one miner process");
  Check(end_held <= early_held + kHeldDescriptorSlack,
        fmt::format("descriptors held for 15 s grew from {} to {}", early_held, end_held));
  Check(process["zombie_children"]["end"] == 0, "unreaped children at the end of the fault phase");
  const int64_t early_kib = process["resident_kib"]["early"];
  const int64_t end_kib = process["resident_kib"]["end"];
  if (options_.fault_phase >= kMemoryCheckMinimum) {
    Check(end_kib <= early_kib * (1 + kMemoryGrowthLimit),
          fmt::format("resident size grew from {} KiB to {} KiB", early_kib, end_kib));
  }

  const double quiet = LongestQuiet(samples_, fault_end);
  result_.report["longest_quiet_seconds"] = quiet;
  Check(quiet < SecondsOf(kQuietLimit), fmt::format("no solver run for {:.0f} s", quiet));

  const auto give_up = base::Clock::now() + kLeftoverLimit;
  while (!e2e::ProcessesRunningFrom(options_.dir).empty() && base::Clock::now() < give_up) {
    std::this_thread::sleep_for(100ms);
  }
  const size_t leftovers = e2e::ProcessesRunningFrom(options_.dir).size();
  e2e::KillProcessesRunningFrom(options_.dir);
  const int64_t temporary = CountTemporaryFiles(options_.dir);
  result_.report["leftover_processes"] = leftovers;
  result_.report["temporary_files"] = temporary;
  Check(leftovers == 0, fmt::format("{} solver processes outlived the miner", leftovers));
  Check(temporary == 0, fmt::format("{} temporary files left behind", temporary));
}

void SoakRun::CheckAccounts() {
  const LogLines miner_log = ReadLogLines(options_.dir / "logs" / "miner.log");
  const LogLines pool_log = ReadLogLines(options_.dir / "pool.log");
  result_.report["log_lines"] = {{"miner", miner_log.lines},
                                 {"miner_invalid", miner_log.bad_count},
                                 {"pool", pool_log.lines},
                                 {"pool_invalid", pool_log.bad_count},
                                 {"invalid_examples", miner_log.bad_lines}};
  Check(miner_log.lines > 0 && miner_log.bad_count == 0,
        fmt::format("{} of {} miner log lines are not valid records", miner_log.bad_count,
                    miner_log.lines));
  Check(pool_log.bad_count == 0, "the pool's log has invalid lines");

  const MinerAccounts miner = CountMinerRecords(miner_log.records);
  const PoolAccounts pool = CountPoolRecords(pool_log.records);
  const LedgerAccounts ledger = CountLedger(ledger_);
  result_.report["solutions"] = {
      {"reported_by_solver", ledger.solutions},
      {"reported_after_sigterm", ledger.solutions_after_sigterm},
      {"found", miner.found},
      {"local_shares", miner.local_shares},
      {"pool_shares", miner.pool_shares},
      {"network_solutions", miner.network_solutions},
      {"unknown_type", miner.unknown_type},
      {"submitted", miner.Submitted()},
      {"accepted", miner.accepted},
      {"failed_or_rejected", miner.failed},
      {"cut_off_by_exit", miner.cut_off_by_exit},
      {"pool_judged", pool.judged},
      {"pool_accepted", pool.accepted},
      {"pool_verdicts", pool.verdicts},
      {"submissions_taken_by_faults", pool.submit_faults},
      {"restarts_asked_by_pool", pool.restart_refusals}};
  result_.report["solver_runs"] = ledger.runs;
  result_.report["faults_served"] = pool.faults;
  result_.report["compliance_pauses"] = miner.compliance_pauses;

  CheckFaultPhaseStarts(pool);
  Check(miner.found == miner.local_shares + miner.Submitted(),
        "found solutions do not add up to the tiers");
  const int64_t exit_count = static_cast<int64_t>(miner_->Exits().size());
  // Per process, a submission without an outcome was cut off by its exit,
  // so the totals add up unless some process has outcomes to spare.
  Check(miner.runs_with_extra_outcomes == 0, "more submission outcomes than submissions");
  Check(miner.cut_off_by_exit <= exit_count * options_.threads,
        "more submissions cut off than the exits could have cut off");
  Check(pool.accepted == miner.accepted, "the pool's accepted count differs from the miner's");
  Check(pool.judged + pool.submit_faults == miner.Submitted(),
        "the pool's judged submissions and faulted ones do not add up to the miner's submissions");
  // A solver run the miner ends (shutdown, a compliance pause) may have
  // printed its solution already; at most one such run per worker each time.
  const int64_t ended_runs = exit_count + miner.compliance_pauses;
  Check(miner.found <= ledger.solutions &&
            ledger.solutions - miner.found <= ended_runs * options_.threads,
        fmt::format("the solver reported {} solutions, the miner found {}", ledger.solutions,
                    miner.found));
}

// One miner process for the whole fault phase, except that a long refusal
// taking a submission is a stale-epoch refusal, which asks the miner to
// restart (status 0); a process started while the faults go on may then fail
// its start (status 1) and be started again, as under systemd.
void SoakRun::CheckFaultPhaseStarts(const PoolAccounts& pool) {
  const auto exits = miner_->Exits();
  int64_t restarts = 0;
  bool failed_before_a_restart = false;
  for (size_t i = 0; i + 1 < static_cast<size_t>(fault_starts_) && i < exits.size(); ++i) {
    if (exits[i].exit_code == 0) {
      ++restarts;
    } else if (restarts == 0) {
      failed_before_a_restart = true;
    }
  }
  result_.report["miner"]["fault_phase_starts"] = fault_starts_;
  Check(!failed_before_a_restart && restarts <= pool.restart_refusals,
        fmt::format("the miner started {} times during the fault phase; the pool asked for {} "
                    "restarts",
                    fault_starts_, pool.restart_refusals));
}

}  // namespace

SoakResult RunSoak(const SoakOptions& options) {
  const fs::path solver = RealSolverPath(options.dir);
  fs::create_directories(solver.parent_path());
  fs::copy_file(options.solver_program, solver, fs::copy_options::overwrite_existing);
  SoakRun run(options);
  return run.Run();
}

}  // namespace korvane::soak
