#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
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

// What the miner's records say about the solutions it found and submitted,
// over every process that wrote to the log.
struct MinerAccounts {
  int64_t found = 0;
  int64_t local_shares = 0;
  int64_t pool_shares = 0;
  int64_t network_solutions = 0;
  int64_t unknown_type = 0;
  int64_t accepted = 0;
  int64_t failed = 0;
  int64_t compliance_pauses = 0;
  // Submissions under way when their process ended: the miner ends at once
  // on a signal or an epoch restart, without waiting for them.
  int64_t cut_off_by_exit = 0;
  // Processes that logged more submission outcomes than submissions.
  int64_t runs_with_extra_outcomes = 0;

  int64_t Submitted() const { return pool_shares + network_solutions + unknown_type; }
};

MinerAccounts CountMinerRecords(const std::vector<nlohmann::json>& records);

// What the local pool's records say: its verdicts and the faults it served.
struct PoolAccounts {
  std::map<std::string, int64_t> verdicts;
  int64_t judged = 0;
  int64_t accepted = 0;  // credited shares and network solutions
  std::map<std::string, int64_t> faults;  // by service and path
  int64_t submit_faults = 0;              // faults that took a submission
  // Long refusals that took a submission: each asks the miner to restart.
  int64_t restart_refusals = 0;
};

PoolAccounts CountPoolRecords(const std::vector<nlohmann::json>& records);

// What the chaos solver's ledger says: runs by behaviour and the solutions
// the real solver reported.
struct LedgerAccounts {
  std::map<std::string, int64_t> runs;
  int64_t solutions = 0;
  int64_t solutions_after_sigterm = 0;
};

LedgerAccounts CountLedger(const std::filesystem::path& file);

}  // namespace korvane::soak
