#include "soak/soak_run.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "e2e/deployment_file.hpp"
#include "e2e/local_pool_process.hpp"
#include "e2e/processes.hpp"
#include "outbox/entry.hpp"
#include "soak/fault_schedule.hpp"
#include "soak/miner_supervisor.hpp"
#include "soak/process_probe.hpp"
#include "soak/soak_accounts.hpp"
#include "support/temp_dir.hpp"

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
// A process opens its log, its clients' transfer handles and the rest in
// its first seconds; descriptors it held for kHeld are only compared once
// both samples of the comparison fall after this.
constexpr auto kStartUp = 5s;
constexpr double kMemoryGrowthLimit = 0.10;
// Longer than any request time-out, retry pause, outage or refused-assignment
// spell of the run: a miner that starts no solver run for this long, other
// than while it starts again after the soak's SIGKILL, is stuck.
constexpr auto kQuietLimit = 30s;
constexpr auto kRestartLimit = 30s;
constexpr auto kStartLimit = 60s;
constexpr auto kEpochSettle = 8s;
constexpr auto kLeftoverLimit = 5s;
// Few enough that one miner process still has most of the fault phase after
// the random kills.
constexpr size_t kKillsForWaitingSolutions = 2;
// Longer than the longest wait between two submissions of a solution
// (submission_retry_max below) plus a request.
constexpr auto kOutboxDrainLimit = 30s;
// Longer than both request time-outs below.
constexpr auto kStall = 2500ms;

// Inside the run's folder, so that a solver left running is found there.
fs::path RealSolverPath(const fs::path& dir) { return dir / "miner" / "real-solver" / "korvane-solver"; }
// A folder of its own, which the solver's sandbox lets the chaos solver write.
fs::path LedgerPath(const fs::path& dir) { return dir / "ledger" / "chaos-ledger.jsonl"; }

// A solution waits 2 s after its first failed submission, two of the soak's
// samples, so that the soak sees it waiting; never more than 10 s later on.
json MinerTimings() {
  return {{"checkin_interval", 500},        {"status_interval", 5000},
          {"dashboard_interval", 60000},    {"assignment_check_interval", 5000},
          {"assignment_recovery_interval", 500}, {"assignment_request_timeout", 1000},
          {"pool_request_timeout", 1000},   {"retry_initial_delay", 100},
          {"work_timeout", 3000},           {"drain_limit", 2000},
          {"submission_retry_initial", 2000}, {"submission_retry_max", 10000}};
}

double SecondsOf(base::Duration duration) {
  return std::chrono::duration<double>(duration).count();
}

int64_t CountLines(const fs::path& file) {
  std::ifstream in(file);
  return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
}

// The solutions waiting in the outbox folder, by hash, with the number of
// submissions each has had (0 when its file cannot be read).
std::map<std::string, int64_t> OutboxEntries(const fs::path& folder) {
  constexpr std::string_view kSuffix = ".json";
  std::map<std::string, int64_t> entries;
  std::error_code error;
  for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!it->is_regular_file() || !name.ends_with(kSuffix)) continue;
    std::string hash = name.substr(0, name.size() - kSuffix.size());
    if (!outbox::IsSolutionHash(hash)) continue;
    const auto entry = outbox::DecodeEntry(testing::ReadFile(it->path()));
    entries[std::move(hash)] = entry ? entry->attempts : 0;
  }
  return entries;
}

std::set<std::string> HashesOf(const std::map<std::string, int64_t>& entries) {
  std::set<std::string> hashes;
  for (const auto& [hash, attempts] : entries) hashes.insert(hash);
  return hashes;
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
  int64_t kills = 0;        // the soak's SIGKILLs so far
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

// The descriptors of `pid` open at `at` that were open kHeld before as
// well, each as what it is (a socket's kind and ends, else its target);
// nothing without two such samples.
std::optional<std::vector<std::string>> HeldDescriptors(const std::vector<Sample>& samples, pid_t pid, double at) {
  const Sample* now = NearestSample(samples, pid, at);
  const Sample* before = NearestSample(samples, pid, at - SecondsOf(kHeld));
  if (!now || !before || now == before) return std::nullopt;
  std::vector<std::string> both;
  std::set_intersection(now->miner->descriptor_targets.begin(),
                        now->miner->descriptor_targets.end(),
                        before->miner->descriptor_targets.begin(),
                        before->miner->descriptor_targets.end(), std::back_inserter(both));
  for (std::string& target : both) {
    if (auto socket = now->miner->sockets.find(target); socket != now->miner->sockets.end()) {
      target += " " + socket->second;
    }
  }
  return both;
}

int64_t CountOf(const std::optional<std::vector<std::string>>& held) {
  return held ? static_cast<int64_t>(held->size()) : -1;
}

// The held descriptors at the end that were not held early: a growth's cause.
std::vector<std::string> HeldSince(const std::optional<std::vector<std::string>>& early,
                                   const std::optional<std::vector<std::string>>& end) {
  std::vector<std::string> grown;
  if (!end) return grown;
  for (const std::string& held : *end) {
    if (!early || std::find(early->begin(), early->end(), held) == early->end()) grown.push_back(held);
  }
  return grown;
}

// The miner process whose resources are judged, and the span of its samples
// up to the end of the fault phase: the process with the longest span. The
// soak's random SIGKILLs fall in the first 40 % of the phase, so the last
// process has the rest to itself unless the pool asks for a restart or a
// solution waits in the outbox there.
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

// The longest time in [0, until] in which the ledger did not grow (no
// solver run ended or started misbehaving) and the soak killed no miner:
// after a SIGKILL the spell starts anew, as the next process starts up.
double LongestQuiet(const std::vector<Sample>& samples, double until) {
  double longest = 0;
  double last_growth = 0;
  int64_t runs = 0;
  int64_t kills = 0;
  for (const Sample& sample : samples) {
    if (sample.at > until) break;
    if (sample.solver_runs > runs || sample.kills > kills) {
      runs = sample.solver_runs;
      kills = sample.kills;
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
        ledger_(LedgerPath(options.dir)),
        pool_(options.dir / "pool", options.dir / "miner", options.dir / "pool.log",
              {"--solver", options.chaos_solver_program, "--http", "--timings-ms",
               MinerTimings().dump()}),
        faults_(pool_, options.seed, kStall),
        kill_moments_(KillMoments(options.seed, options.fault_phase)) {
    // The chaos solver runs the real one and keeps its ledger under the
    // solver sandbox.
    e2e::AddDeploymentSetting(options.dir / "miner", "solver_sandbox_paths",
                              {RealSolverPath(options.dir).parent_path().string(),
                               ledger_.parent_path().string()});
  }

  SoakResult Run();

 private:
  MinerLaunch Launch() const;
  // Starts faults, kills the miner when a kill is due and takes samples
  // until `until`, or until `done` holds.
  void Drive(base::Clock::time_point until, const std::function<bool()>& done = {});
  void KillWhenDue(const std::map<std::string, int64_t>& waiting);
  fs::path OutboxFolder() const { return options_.dir / "miner" / "outbox"; }
  // Waits, with no new fault, until no solution waits in the outbox.
  void WaitForOutboxDrain();
  double Now() const { return SecondsOf(base::Clock::now() - start_); }
  void Check(bool holds, std::string failure);
  void CheckExits();
  void CheckProcessesAndFiles(double fault_end);
  void CheckAccounts(const std::set<std::string>& pending);
  void CheckFaultPhaseStarts(const PoolAccounts& pool);

  const SoakOptions& options_;
  const fs::path ledger_;
  e2e::LocalPoolProcess pool_;
  FaultSchedule faults_;
  const std::vector<base::Duration> kill_moments_;  // from the fault phase's start
  // Solutions that waited for another attempt; the miner was killed for each.
  std::set<std::string> killed_while_waiting_;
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
    KillWhenDue(OutboxEntries(OutboxFolder()));
    const pid_t pid = miner_->CurrentPid();
    samples_.push_back({.at = Now(),
                        .miner = pid ? SampleProcess(pid) : std::nullopt,
                        .solver_runs = CountLines(ledger_),
                        .kills = miner_->Kills()});
    std::this_thread::sleep_for(kSamplePeriod);
  }
}

// One kill per random moment passed, and one for each of the first few
// solutions seen in the outbox after a submission: such a solution met a
// transient failure and waits to be sent again, which the next process
// must do. Pool shares are rare, so those kills may come at any time in the
// fault phase. A kill the supervisor dropped (no miner running, or an exit
// came first) is asked for again at the next sample.
void SoakRun::KillWhenDue(const std::map<std::string, int64_t>& waiting) {
  const base::Duration elapsed = base::Clock::now() - start_;
  if (elapsed > options_.fault_phase) return;
  for (const auto& [hash, attempts] : waiting) {
    if (attempts > 0 && killed_while_waiting_.size() < kKillsForWaitingSolutions) {
      killed_while_waiting_.insert(hash);
    }
  }
  const auto moments =
      std::count_if(kill_moments_.begin(), kill_moments_.end(),
                    [elapsed](base::Duration moment) { return moment <= elapsed; });
  const auto due = moments + static_cast<int64_t>(killed_while_waiting_.size());
  if (miner_->Kills() < due && miner_->CurrentPid() != 0) miner_->Kill();
}

void SoakRun::WaitForOutboxDrain() {
  const auto started = base::Clock::now();
  const auto give_up = started + kOutboxDrainLimit;
  while (!OutboxEntries(OutboxFolder()).empty() && base::Clock::now() < give_up) {
    std::this_thread::sleep_for(200ms);
  }
  result_.report["outbox_drain_seconds"] = SecondsOf(base::Clock::now() - started);
}

void SoakRun::Check(bool holds, std::string failure) {
  if (!holds) result_.failures.push_back(std::move(failure));
}

SoakResult SoakRun::Run() {
  miner_ = std::make_unique<MinerSupervisor>(Launch());
  // Faults start once the miner mines: an initial assignment that fails
  // its retries ends the miner with status 1 by design, and only the
  // processes started during the fault phase are allowed that.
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
  WaitForOutboxDrain();
  const int64_t starts = miner_->Starts();
  const bool stopped_in_time = miner_->Stop();
  const std::set<std::string> pending = HashesOf(OutboxEntries(OutboxFolder()));
  result_.report["seconds"] = {{"fault_phase", fault_end}, {"total", Now()}};
  result_.report["miner"] = {{"starts", starts}};
  result_.report["faults_started"] = faults_.Started();

  Check(starts >= 1 + options_.epoch_changes,
        fmt::format("{} epoch changes but only {} starts", options_.epoch_changes, starts));
  Check(stopped_in_time, "the miner did not exit within 30 s of SIGTERM");
  CheckExits();
  CheckProcessesAndFiles(fault_end);
  CheckAccounts(pending);
  result_.report["failures"] = result_.failures;
  return std::move(result_);
}

// Every exit is status 0 or 1, or the soak's own SIGKILL; any other signal
// is a crash.
void SoakRun::CheckExits() {
  const auto exits = miner_->Exits();
  json exit_list = json::array();
  int64_t killed = 0;
  for (const MinerExit& exit : exits) {
    exit_list.push_back({{"exit_code", exit.exit_code}, {"signal", exit.signal},
                         {"at_seconds", exit.at_seconds},
                         {"killed_by_soak", exit.KilledOnRequest()}});
    if (exit.KilledOnRequest()) {
      ++killed;
      continue;
    }
    Check(exit.signal == 0 && (exit.exit_code == 0 || exit.exit_code == 1),
          fmt::format("the miner ended with status {} / signal {} at {:.0f} s", exit.exit_code,
                      exit.signal, exit.at_seconds));
  }
  result_.report["miner"]["exits"] = exit_list;
  result_.report["miner"]["killed_by_soak"] = killed;
  result_.report["miner"]["kills_for_waiting_solutions"] = killed_while_waiting_.size();
  Check(killed >= 1, "no SIGKILL of the soak's reached a running miner");
  Check(!exits.empty() && exits.back().exit_code == 0, "the last exit was not status 0");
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
  // A short run whose process began late (after a SIGKILL) has no settled
  // early point to compare with; its end is still reported.
  const bool settled = early - SecondsOf(kHeld) >= judged.from + SecondsOf(kStartUp);
  const auto early_descriptors =
      settled ? HeldDescriptors(samples_, judged.pid, early) : std::optional<std::vector<std::string>>();
  const auto end_descriptors = HeldDescriptors(samples_, judged.pid, judged.to);
  const int64_t early_held = CountOf(early_descriptors);
  const int64_t end_held = CountOf(end_descriptors);
  const std::vector<std::string> grown = HeldSince(early_descriptors, end_descriptors);
  process["descriptors_held_15s"] = {{"early", early_held}, {"end", end_held}, {"held_since_early", grown}};
  result_.report["miner_process"] = process;
  Check(end_held > 0 && (!settled || early_held > 0), "no descriptor samples of one miner process");
  Check(!settled || end_held <= early_held + kHeldDescriptorSlack,
        fmt::format("descriptors held for 15 s grew from {} to {}; held since: {}", early_held, end_held,
                    fmt::join(grown, ", ")));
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

void SoakRun::CheckAccounts(const std::set<std::string>& pending) {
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
  const Ledger ledger = ReadLedger(ledger_);
  std::vector<int64_t> kills_unix_ms;
  for (const MinerExit& exit : miner_->Exits()) {
    if (exit.KilledOnRequest()) kills_unix_ms.push_back(exit.killed_at_unix_ms);
  }
  const SolutionAccounts solutions =
      AccountSolutions(ledger.solutions, miner_log.records, pool_log.records, pending,
                       kills_unix_ms);
  result_.report["solutions"] = {
      {"reported_by_solver", solutions.reported},
      {"local_shares", solutions.local_shares},
      {"pool_tier", solutions.pool_tier},
      {"credited", solutions.credited},
      {"refused", solutions.refused},
      {"dropped_stale", solutions.dropped_stale},
      {"pending_at_end", solutions.pending_at_end},
      {"passed_to_stopped_run", solutions.passed_to_stopped_run},
      {"unrecorded_at_kill", solutions.unrecorded_at_kill},
      {"lost", solutions.lost},
      {"found_by_miner", miner.found},
      {"submitted_by_miner", miner.Submitted()},
      {"met_transient_failure", miner.met_transient_failure},
      {"resent_by_later_run", miner.resent_by_later_run},
      {"pool_judged", pool.judged},
      {"pool_verdicts", pool.verdicts},
      {"submission_attempts_taken_by_faults", pool.submit_faults},
      {"restarts_asked_by_pool", pool.restart_refusals}};
  result_.report["solver_runs"] = ledger.runs;
  result_.report["faults_served"] = pool.faults;
  result_.report["compliance_pauses"] = miner.compliance_pauses;

  CheckFaultPhaseStarts(pool);
  Check(miner.found == miner.local_shares + miner.Submitted(),
        "found solutions do not add up to the tiers");
  Check(miner.found <= solutions.reported,
        fmt::format("the miner found {} solutions, the solver reported {}", miner.found,
                    solutions.reported));
  result_.failures.insert(result_.failures.end(), solutions.failures.begin(),
                          solutions.failures.end());
}

// One miner process for the whole fault phase, apart from the soak's
// SIGKILLs and the restarts that long refusals of submissions ask for
// (stale-epoch refusals, status 0). A process started while the faults go
// on may fail its start (status 1) and be started again, as under systemd;
// the first one mined before the faults began and has no such excuse.
void SoakRun::CheckFaultPhaseStarts(const PoolAccounts& pool) {
  const auto exits = miner_->Exits();
  int64_t restarts = 0;
  int64_t kills = 0;
  bool first_failed = false;
  for (size_t i = 0; i + 1 < static_cast<size_t>(fault_starts_) && i < exits.size(); ++i) {
    if (exits[i].KilledOnRequest()) {
      ++kills;
    } else if (exits[i].exit_code == 0) {
      ++restarts;
    } else if (i == 0) {
      first_failed = true;
    }
  }
  result_.report["miner"]["fault_phase_starts"] = fault_starts_;
  result_.report["miner"]["fault_phase_kills"] = kills;
  Check(!first_failed && restarts <= pool.restart_refusals,
        fmt::format("the miner started {} times during the fault phase; the soak killed it {} "
                    "times and the pool asked for {} restarts",
                    fault_starts_, kills, pool.restart_refusals));
}

}  // namespace

SoakResult RunSoak(const SoakOptions& options) {
  const fs::path solver = RealSolverPath(options.dir);
  fs::create_directories(solver.parent_path());
  fs::create_directories(LedgerPath(options.dir).parent_path());
  // A miner run by root runs its solvers as another user: the run's folder
  // lets it pass, and the ledger's folder lets it write.
  fs::permissions(options.dir, fs::perms(0755));
  fs::permissions(LedgerPath(options.dir).parent_path(), fs::perms(01777));
  fs::copy_file(options.solver_program, solver, fs::copy_options::overwrite_existing);
  SoakRun run(options);
  return run.Run();
}

}  // namespace korvane::soak
