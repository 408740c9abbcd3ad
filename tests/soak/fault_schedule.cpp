#include "soak/fault_schedule.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>

namespace korvane::soak {
namespace {

constexpr const char* kSubmitPath = "/api/mining/submit";
constexpr std::array<std::string_view, 7> kFaults = {
    "drop", "server-error", "stall", "malformed", "long-refusal", "wide", "big-page"};
constexpr std::array<std::string_view, 2> kOutageKinds = {"502", "drop"};
// Longer than the miner's 1-second pool request time-out, so that a
// submission meets several failures in a row, and far shorter than the
// spell without solver runs that the soak takes for a stuck miner.
constexpr int64_t kOutageShortestMs = 2000;
constexpr int64_t kOutageLongestMs = 6000;
// Seconds to the first outage, so that even the short run has one, and
// from one outage to the next, so that most of the run has a pool to answer
// what was kept during an outage.
constexpr int64_t kFirstOutageEarliest = 5;
constexpr int64_t kFirstOutageLatest = 20;
constexpr int64_t kOutageSpacingShortest = 30;
constexpr int64_t kOutageSpacingLongest = 60;

constexpr auto kKillSpacing = std::chrono::seconds(150);
constexpr double kKillShare = 0.4;

}  // namespace

FaultSchedule::FaultSchedule(const e2e::LocalPoolProcess& pool, uint64_t seed,
                             base::Duration stall)
    : pool_(pool), random_(seed), stall_(stall) {}

int64_t FaultSchedule::Between(int64_t low, int64_t high) {
  return low + static_cast<int64_t>(random_() % static_cast<uint64_t>(high - low + 1));
}

void FaultSchedule::QueueFault(const std::string& service, std::string_view fault,
                               int64_t count, const std::string& path) {
  nlohmann::json body = {{"service", service}, {"fault", std::string(fault)}, {"count", count}};
  if (fault == "stall") {
    body["delay_ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(stall_).count();
  }
  if (!path.empty()) body["path"] = path;
  pool_.Control("fault", body);
  ++started_[fmt::format("{}{}:{}", service, path.empty() ? "" : "-submit", fault)];
}

// A submission fault waits for the next submission. Submissions are rare,
// so one is queued only after the pool has judged a submission since the
// last: about every other submission gets through, the first one excepted.
void FaultSchedule::QueueSubmissionFault(std::string_view fault) {
  const nlohmann::json state = pool_.State();
  int64_t judged = 0;
  for (const auto& [verdict, verdicts] : state["verdicts"].items()) {
    judged += verdicts.get<int64_t>();
  }
  if (judged <= judged_at_submit_fault_) return;
  judged_at_submit_fault_ = judged;
  QueueFault("pool", fault, 1, kSubmitPath);
}

void FaultSchedule::StartOutageWhenDue() {
  using std::chrono::seconds;
  const auto now = base::Clock::now();
  if (!next_outage_) {
    next_outage_ = now + seconds(Between(kFirstOutageEarliest, kFirstOutageLatest));
  }
  if (now < *next_outage_) return;
  next_outage_ = now + seconds(Between(kOutageSpacingShortest, kOutageSpacingLongest));
  const std::string kind(kOutageKinds[random_() % kOutageKinds.size()]);
  pool_.Control("outage", nlohmann::json{{"ms", Between(kOutageShortestMs, kOutageLongestMs)},
                                         {"kind", kind}});
  ++started_["pool-outage:" + kind];
}

void FaultSchedule::Step() {
  if (restore_at_ && base::Clock::now() >= *restore_at_) {
    pool_.Control("restore-assignment");
    restore_at_.reset();
  }
  StartOutageWhenDue();
  const std::string_view fault = kFaults[random_() % kFaults.size()];
  // Bursts of error pages, single stalls: a stall holds a request for longer
  // than the miner waits.
  const int64_t count = fault == "server-error" || fault == "big-page" ? Between(2, 6)
                        : fault == "stall"                              ? 1
                                                                        : Between(1, 3);
  switch (random_() % 5) {
    case 0: return QueueFault("pool", fault, count);
    case 1: return QueueSubmissionFault(fault);
    case 2: return QueueFault("assignment", fault, count);
    case 3:
      if (restore_at_) return;
      pool_.Control("refuse-assignment");
      restore_at_ = base::Clock::now() + std::chrono::seconds(Between(1, 4));
      ++started_["assignment-refused"];
      return;
    default: {
      plain_node_ = !plain_node_;
      const auto& ready = pool_.Ready();
      pool_.Control("node-url", nlohmann::json{{"url", ready[plain_node_ ? "pool_http_url"
                                                                          : "pool_url"]}});
      ++started_["node-switched"];
      return;
    }
  }
}

void FaultSchedule::Settle() {
  pool_.Control("restore-assignment");
  restore_at_.reset();
  pool_.Control("node-url", nlohmann::json{{"url", pool_.Ready()["pool_url"]}});
  plain_node_ = false;
}

std::vector<base::Duration> KillMoments(uint64_t seed, base::Duration length) {
  // A stream of its own, so that the kills do not move the faults drawn
  // from the same seed.
  std::mt19937_64 random(seed ^ 0x6b696c6c);  // "kill"
  const int64_t count = std::max<int64_t>(1, length / kKillSpacing);
  std::uniform_real_distribution<double> share(0, kKillShare);
  std::vector<base::Duration> moments;
  for (int64_t i = 0; i < count; ++i) {
    moments.push_back(std::chrono::duration_cast<base::Duration>(length * share(random)));
  }
  std::sort(moments.begin(), moments.end());
  return moments;
}

}  // namespace korvane::soak
