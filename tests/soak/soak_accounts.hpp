#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvane::soak {

// Lines of a JSON-lines log, and those that are not one record with a
// string "time", a known "level" and a string "msg".
struct LogLines {
  std::vector<nlohmann::json> records;
  int64_t lines = 0;
  std::vector<std::string> bad_lines;  // the first few, for the report
  int64_t bad_count = 0;
};

LogLines ReadLogLines(const std::filesystem::path& file);

// What the miner's records say about the solutions it found and how their
// submissions went, over every process that wrote to the log.
struct MinerAccounts {
  int64_t found = 0;
  int64_t local_shares = 0;
  int64_t pool_shares = 0;
  int64_t network_solutions = 0;
  int64_t unknown_type = 0;
  int64_t compliance_pauses = 0;
  int64_t met_transient_failure = 0;  // solutions whose submission is to be sent again
  int64_t resent_by_later_run = 0;    // solutions a new process took up from the outbox

  int64_t Submitted() const { return pool_shares + network_solutions + unknown_type; }
};

MinerAccounts CountMinerRecords(const std::vector<nlohmann::json>& records);

// What the local pool's records say: its verdicts and the faults it served.
struct PoolAccounts {
  std::map<std::string, int64_t> verdicts;
  int64_t judged = 0;
  std::map<std::string, int64_t> faults;  // by service and path
  int64_t submit_faults = 0;              // submission attempts a fault took
  // Long refusals that took a submission: each asks the miner to restart.
  int64_t restart_refusals = 0;
};

PoolAccounts CountPoolRecords(const std::vector<nlohmann::json>& records);

// One solution the real solver reported, as the soak works it out from the
// seed itself: C = A·B, then the hash of seed ‖ C.
struct ReportedSolution {
  std::string hash;  // 64 lower-case hex digits; empty when the seed is unreadable
  std::string tier;  // network_solution, pool_share or local_share
  int64_t at_unix_ms = 0;  // when the solver passed it on
  // The miner had told the run to stop (SIGTERM) before the solution was
  // passed on, so it does not read the answer.
  bool after_stop = false;
};

// What the chaos solver's ledger says: runs by behaviour and the solutions
// the real solver reported.
struct Ledger {
  std::map<std::string, int64_t> runs;
  std::vector<ReportedSolution> solutions;
};

Ledger ReadLedger(const std::filesystem::path& file);

// A SIGKILL this long after the solver passed a solution on may have hit
// the miner before it kept the solution on disk.
inline constexpr int64_t kKeepWindowMs = 5000;
// The ledger's and the soak's clock readings come from different processes.
inline constexpr int64_t kClockSlackMs = 1000;

// What became of the solutions the solver reported. Every pool-tier
// solution needs exactly one fate: credited by the pool once, refused for
// good, dropped as stale, still in the outbox at the end, or (with no
// record anywhere) passed on to a run the miner had stopped or just before
// a SIGKILL of the soak's. Anything else is lost.
struct SolutionAccounts {
  int64_t reported = 0;
  int64_t local_shares = 0;  // never sent to the pool
  int64_t pool_tier = 0;     // pool shares and network solutions
  int64_t credited = 0;
  int64_t refused = 0;
  int64_t dropped_stale = 0;
  int64_t pending_at_end = 0;
  int64_t passed_to_stopped_run = 0;
  int64_t unrecorded_at_kill = 0;
  int64_t lost = 0;
  std::vector<std::string> failures;  // each names the solution's hash
};

// `pending` holds the hashes of the outbox folder's entries at the end;
// `kills_unix_ms` when the soak's SIGKILLs went out.
SolutionAccounts AccountSolutions(const std::vector<ReportedSolution>& solutions,
                                  const std::vector<nlohmann::json>& miner_records,
                                  const std::vector<nlohmann::json>& pool_records,
                                  const std::set<std::string>& pending,
                                  const std::vector<int64_t>& kills_unix_ms);

}  // namespace korvane::soak
