/*
 * Reads JSON-lines logs and a solver ledger, and checks them against each other. ReadLogLines
 * keeps only well-formed log records. CountMinerRecords and CountPoolRecords tally those records
 * by exact message. ReadLedger turns each reported seed back into a hash and tier.
 * AccountSolutions collects the miner and pool records naming each hash, then books every distinct
 * pool-tier solution under one fate counter. It adds a failure line wherever the records disagree
 * or a solution has no fate.
 */
#include "soak/soak_accounts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <span>

#include "crypto/blake3.hpp"
#include "crypto/hex.hpp"
#include "solver/seed_product.hpp"
#include "solver/validation.hpp"

namespace korvane::soak {
namespace {

using nlohmann::json;

// Every bad line is counted, but only the first five are kept, each cut to 200 characters.
constexpr size_t kBadLinesKept = 5;
constexpr const char* kSubmitPath = "/api/mining/submit";

// A record must be an object whose time, msg and level are strings, with level one of the five
// names.
bool IsLogRecord(const json& record) {
  static const std::set<std::string> levels = {"debug", "info", "warning", "error", "fatal"};
  return record.is_object() && record.contains("time") && record["time"].is_string() &&
         record.contains("msg") && record["msg"].is_string() && record.contains("level") &&
         record["level"].is_string() && levels.contains(record["level"].get<std::string>());
}

std::string MessageOf(const json& record) { return record.value("msg", ""); }

// The solution's hash and tier from its seed, as the pool and the miner
// work them out from the whole solution; nothing when the seed is not 240
// bytes of hex.
std::optional<ReportedSolution> SolutionOfSeed(const std::string& seed_hex) {
  const auto seed = crypto::DecodeHex(seed_hex);
  // Bad hex or a wrong length gives nothing, and ReadLedger then stores a solution with an empty
  // hash.
  if (!seed || seed->size() != solver::SolSeedSize) return std::nullopt;
  const std::span<const uint8_t, solver::SolSeedSize> seed_bytes(seed->data(), solver::SolSeedSize);
  // The hash covers the seed bytes together with the tensor bytes of the seed's product, and the
  // tier is read off that hash.
  const auto tensor = solver::TensorBytes(solver::ComputeSeedProduct(seed_bytes));
  const crypto::Blake3Digest hash = crypto::Blake3Hash({seed_bytes, tensor});
  return ReportedSolution{.hash = crypto::EncodeHex(hash),
                          .tier = std::string(solver::solutionTypeOfHash(hash))};
}

// Every record that names one solution, on either side.
struct Trail {
  int64_t credits = 0;  // pool verdicts that credited it
  int64_t answers = 0;  // the miner's "answered" records
  bool accepted = false;
  bool refused = false;
  bool dropped_stale = false;
  bool named = false;
};

// Miner records count whenever they carry a string solution_hash. Pool records count only as
// "Solution judged" entries. Credits are counted only for the two crediting verdicts. A solution
// answered twice can end with both accepted and refused set.
std::map<std::string, Trail> TrailsOf(const std::vector<json>& miner_records,
                                      const std::vector<json>& pool_records) {
  std::map<std::string, Trail> trails;
  for (const json& record : miner_records) {
    if (!record.contains("solution_hash") || !record["solution_hash"].is_string()) continue;
    Trail& trail = trails[record["solution_hash"].get<std::string>()];
    trail.named = true;
    const std::string message = MessageOf(record);
    if (message == "Solution answered by pool") {
      ++trail.answers;
      (record.value("accepted", false) ? trail.accepted : trail.refused) = true;
    } else if (message == "Solution dropped" && record.value("reason", "") == "stale") {
      trail.dropped_stale = true;
    }
  }
  for (const json& record : pool_records) {
    if (MessageOf(record) != "Solution judged" || !record.contains("solution_hash") ||
        !record["solution_hash"].is_string()) {
      continue;
    }
    Trail& trail = trails[record["solution_hash"].get<std::string>()];
    trail.named = true;
    const std::string verdict = record.value("verdict", "");
    if (verdict == "share_credited" || verdict == "network_solution_accepted") ++trail.credits;
  }
  return trails;
}

// A kill counts from kClockSlackMs before the report to kKeepWindowMs after it, which allows for
// the two clocks differing a little.
bool KilledSoonAfter(int64_t at_unix_ms, const std::vector<int64_t>& kills_unix_ms) {
  return std::any_of(kills_unix_ms.begin(), kills_unix_ms.end(), [at_unix_ms](int64_t kill) {
    return kill >= at_unix_ms - kClockSlackMs && kill <= at_unix_ms + kKeepWindowMs;
  });
}

// Books one pool-tier solution under its fate, with a failure when the
// records contradict each other or leave it without one.
void Book(const ReportedSolution& solution, const Trail& trail, bool pending,
          const std::vector<int64_t>& kills_unix_ms, SolutionAccounts& accounts) {
  const std::string name = fmt::format("{} {}", solution.tier, solution.hash);
  // Repeated answers or credits add failures, but the solution is still booked once below.
  if (trail.answers > 1) {
    accounts.failures.push_back(fmt::format("{} was answered {} times", name, trail.answers));
  }
  if (trail.credits > 1) {
    accounts.failures.push_back(fmt::format("{} was credited {} times", name, trail.credits));
  }
  // The order decides the fate. A credit beats everything, so a solution credited once and also
  // dropped as stale counts as credited. The branches after pending apply only to solutions no
  // record names.
  if (trail.credits > 0) {
    ++accounts.credited;
  } else if (trail.accepted) {
    ++accounts.lost;
    accounts.failures.push_back(
        fmt::format("{} was taken as accepted by the miner but never credited", name));
  } else if (trail.dropped_stale) {
    ++accounts.dropped_stale;
  } else if (trail.refused) {
    ++accounts.refused;
  } else if (pending) {
    ++accounts.pending_at_end;
  } else if (!trail.named && solution.after_stop) {
    ++accounts.passed_to_stopped_run;
  } else if (!trail.named && KilledSoonAfter(solution.at_unix_ms, kills_unix_ms)) {
    ++accounts.unrecorded_at_kill;
  } else {
    ++accounts.lost;
    accounts.failures.push_back(fmt::format(
        "{} (reported at {} ms) was lost: {}", name, solution.at_unix_ms,
        trail.named ? "sent, but no answer, stale drop or outbox file followed"
                    : fmt::format("no record names it and no SIGKILL came within {} s",
                                  kKeepWindowMs / 1000)));
  }
}

}  // namespace

LogLines ReadLogLines(const std::filesystem::path& file) {
  LogLines log;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    ++log.lines;
    // Parsing without exceptions turns a malformed line into a discarded value instead of aborting
    // the read.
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
  // Messages are matched in full, so any change to a message's text stops it being counted.
  const std::map<std::string, int64_t MinerAccounts::*> counted = {
      {"🎉 SOLUTION FOUND! Validating and submitting...", &MinerAccounts::found},
      {"⚡ Local share found (0^2) - not submitting to pool", &MinerAccounts::local_shares},
      {"💎 Pool share found (0^2.5)! Submitting to pool...", &MinerAccounts::pool_shares},
      {"🌟 Network solution found (0^3)! Submitting to pool...",
       &MinerAccounts::network_solutions},
      {"Unknown solution type, treating as pool share", &MinerAccounts::unknown_type},
      {"Continuous mining paused - waiting for assignment compliance...",
       &MinerAccounts::compliance_pauses},
      {"⚠️ Solution submission failed - it will be sent again",
       &MinerAccounts::met_transient_failure},
  };
  MinerAccounts accounts;
  for (const json& record : records) {
    const std::string message = MessageOf(record);
    if (auto field = counted.find(message); field != counted.end()) ++(accounts.*(field->second));
    // The count comes before this suffix in the message, so it is matched by its ending and the
    // record's count field is added.
    if (message.ends_with(" solutions kept by an earlier run")) {
      accounts.resent_by_later_run += record.value("count", int64_t{0});
    }
  }
  return accounts;
}

PoolAccounts CountPoolRecords(const std::vector<json>& records) {
  PoolAccounts accounts;
  for (const json& record : records) {
    const std::string message = MessageOf(record);
    if (message == "Solution judged") {
      // A record without a verdict is counted under the empty string.
      ++accounts.verdicts[record.value("verdict", "")];
      ++accounts.judged;
    } else if (message == "Fault injected") {
      const std::string path = record.value("path", "");
      const std::string fault = record.value("fault", "");
      // The key is "service path fault"; a fault with no path gets two blanks in a row.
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

Ledger ReadLedger(const std::filesystem::path& file) {
  Ledger ledger;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    const json entry = json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (!entry.is_object()) continue;
    // Every object line counts one run under its behaviour, or "?" if none is given; only lines
    // whose solution field is true add a solution.
    ++ledger.runs[entry.value("behaviour", "?")];
    if (!entry.value("solution", false)) continue;
    ReportedSolution solution =
        SolutionOfSeed(entry.value("seed", "")).value_or(ReportedSolution{});
    solution.at_unix_ms = entry.value("at_ms", int64_t{0});
    solution.after_stop = entry.value("terminated", false);
    ledger.solutions.push_back(std::move(solution));
  }
  return ledger;
}

SolutionAccounts AccountSolutions(const std::vector<ReportedSolution>& solutions,
                                  const std::vector<json>& miner_records,
                                  const std::vector<json>& pool_records,
                                  const std::set<std::string>& pending,
                                  const std::vector<int64_t>& kills_unix_ms) {
  SolutionAccounts accounts;
  accounts.reported = static_cast<int64_t>(solutions.size());
  // A solution reported twice is one solution; its last report counts.
  std::map<std::string, ReportedSolution> by_hash;
  for (const ReportedSolution& solution : solutions) {
    // Each unreadable entry counts as lost before deduplication, so two such entries give two
    // losses.
    if (solution.hash.empty()) {
      ++accounts.lost;
      accounts.failures.push_back("the ledger has a solution whose seed cannot be read");
      continue;
    }
    by_hash[solution.hash] = solution;
  }
  const std::map<std::string, Trail> trails = TrailsOf(miner_records, pool_records);
  for (const auto& [hash, solution] : by_hash) {
    // Any tier other than these two, including an empty one, is counted as a local share and not
    // booked.
    if (solution.tier != "pool_share" && solution.tier != "network_solution") {
      ++accounts.local_shares;
      continue;
    }
    ++accounts.pool_tier;
    const auto trail = trails.find(hash);
    // With no trail, an empty Trail sends the solution to pending, stopped run, kill or lost.
    Book(solution, trail == trails.end() ? Trail{} : trail->second, pending.contains(hash),
         kills_unix_ms, accounts);
  }
  // Without this, a ledger that lost its seeds would make every check pass.
  for (const auto& [hash, trail] : trails) {
    // Each hash the pool credited must also be in the ledger.
    if (trail.credits > 0 && !by_hash.contains(hash)) {
      accounts.failures.push_back(
          fmt::format("the pool credited {}, which the solver never reported", hash));
    }
  }
  return accounts;
}

}  // namespace korvane::soak
