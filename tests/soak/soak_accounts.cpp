#include "soak/soak_accounts.hpp"

#include <fstream>
#include <set>

namespace korvane::soak {
namespace {

using nlohmann::json;

constexpr size_t kBadLinesKept = 5;
constexpr const char* kSubmitPath = "/api/mining/submit";
constexpr const char* kProcessStart = "Starting Korvane Miner...";

bool IsLogRecord(const json& record) {
  static const std::set<std::string> levels = {"debug", "info", "warning", "error", "fatal"};
  return record.is_object() && record.contains("time") && record["time"].is_string() &&
         record.contains("msg") && record["msg"].is_string() && record.contains("level") &&
         record["level"].is_string() && levels.contains(record["level"].get<std::string>());
}

std::string MessageOf(const json& record) { return record.value("msg", ""); }

}  // namespace

LogLines ReadLogLines(const std::filesystem::path& file) {
  LogLines log;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    ++log.lines;
    json record = json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (record.is_discarded() || !IsLogRecord(record)) {
      if (log.bad_lines.size() < kBadLinesKept) log.bad_lines.push_back(line.substr(0, 200));
      ++log.bad_count;
      continue;
    }
    log.records.push_back(std::move(record));
  }
  return log;
}

MinerAccounts CountMinerRecords(const std::vector<json>& records) {
  const std::map<std::string, int64_t MinerAccounts::*> counted = {
      {"🎉 SOLUTION FOUND! Validating and submitting...", &MinerAccounts::found},
      {"⚡ Local share found (0^2) - not submitting to pool", &MinerAccounts::local_shares},
      {"💎 Pool share found (0^2.5)! Submitting to pool...", &MinerAccounts::pool_shares},
      {"🌟 Network solution found (0^3)! Submitting to pool...",
       &MinerAccounts::network_solutions},
      {"Unknown solution type, treating as pool share", &MinerAccounts::unknown_type},
      {"🎯 Pool share accepted - credited to your account", &MinerAccounts::accepted},
      {"✅ Network solution submitted successfully", &MinerAccounts::accepted},
      {"✅ Solution submitted successfully", &MinerAccounts::accepted},
      {"Continuous mining paused - waiting for assignment compliance...",
       &MinerAccounts::compliance_pauses},
  };
  MinerAccounts accounts;
  MinerAccounts run_start;  // the counts when the current process started
  auto close_run = [&] {
    const int64_t submitted = accounts.Submitted() - run_start.Submitted();
    const int64_t outcomes =
        accounts.accepted + accounts.failed - run_start.accepted - run_start.failed;
    if (outcomes > submitted) ++accounts.runs_with_extra_outcomes;
    if (outcomes < submitted) accounts.cut_off_by_exit += submitted - outcomes;
    run_start = accounts;
  };
  for (const json& record : records) {
    const std::string message = MessageOf(record);
    if (message == kProcessStart) close_run();
    if (auto field = counted.find(message); field != counted.end()) ++(accounts.*(field->second));
    if (message.starts_with("Failed to submit solution from worker")) ++accounts.failed;
  }
  close_run();
  return accounts;
}

PoolAccounts CountPoolRecords(const std::vector<json>& records) {
  PoolAccounts accounts;
  for (const json& record : records) {
    const std::string message = MessageOf(record);
    if (message == "Solution judged") {
      const std::string verdict = record.value("verdict", "");
      ++accounts.verdicts[verdict];
      ++accounts.judged;
      if (verdict == "share_credited" || verdict == "network_solution_accepted") {
        ++accounts.accepted;
      }
    } else if (message == "Fault injected") {
      const std::string path = record.value("path", "");
      const std::string fault = record.value("fault", "");
      ++accounts.faults[record.value("service", "") + " " + path + " " + fault];
      // A fault that lets the pool handle the submission leaves it to be judged.
      if (path == kSubmitPath && record.value("takes_request", true)) {
        ++accounts.submit_faults;
        if (fault == "long-refusal") ++accounts.restart_refusals;
      }
    }
  }
  return accounts;
}

LedgerAccounts CountLedger(const std::filesystem::path& file) {
  LedgerAccounts accounts;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    const json entry = json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (!entry.is_object()) continue;
    ++accounts.runs[entry.value("behaviour", "?")];
    if (entry.value("solution", false)) {
      ++accounts.solutions;
      if (entry.value("terminated", false)) ++accounts.solutions_after_sigterm;
    }
  }
  return accounts;
}

}  // namespace korvane::soak
