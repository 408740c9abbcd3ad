// Decoding a wide answer against a plain parse of the same body, in one run:
//   answers_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
//
// The body is a registration (or assignment) answer padded to 4 MiB with
// about 300,000 members, as a hostile or broken peer may send under the
// miner's 8 MiB body cap. Each iteration times the decoder and, beside it,
// nlohmann::json::parse of the same body, so both see the same machine load;
// per_plain_parse is the decoder's time over the plain parse's, decode_ms
// and parse_ms their times per iteration. Times are the benchmark thread's
// CPU time.
#include <benchmark/benchmark.h>

#include <time.h>

#include <functional>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/logger.hpp"
#include "nodeassigner/assignment_records.hpp"
#include "poolclient/wire_records.hpp"

namespace korvane {
namespace {

constexpr int kPaddingMembers = 300'000;

double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// `members` (the answer's own members, without braces) followed by the padding.
std::string WideAnswer(const std::string& members) {
  std::string body = "{" + members;
  for (int i = 0; i < kPaddingMembers; ++i) body += fmt::format(",\"k{:06}\":{}", i, i % 1000);
  return body + "}";
}

double Seconds(const std::function<void()>& work) {
  const double start = ThreadCpuSeconds();
  work();
  return ThreadCpuSeconds() - start;
}

void TimeAgainstPlainParse(benchmark::State& state, const std::string& body,
                           const std::function<bool()>& decode) {
  base::Logger::Instance().SetLevel(base::LogLevel::Error);
  double decodeSeconds = 0;
  double parseSeconds = 0;
  for (auto _ : state) {
    bool decoded = false;
    decodeSeconds += Seconds([&] { decoded = decode(); });
    if (!decoded) state.SkipWithError("the answer did not decode");
    parseSeconds += Seconds([&] { benchmark::DoNotOptimize(nlohmann::json::parse(body)); });
  }
  state.counters["per_plain_parse"] = decodeSeconds / parseSeconds;
  using benchmark::Counter;
  state.counters["decode_ms"] = Counter(decodeSeconds * 1e3, Counter::kAvgIterations);
  state.counters["parse_ms"] = Counter(parseSeconds * 1e3, Counter::kAvgIterations);
  state.counters["body_MiB"] = static_cast<double>(body.size()) / (1 << 20);
}

void BM_DecodeWideRegistration(benchmark::State& state) {
  const std::string body = WideAnswer(
      R"("message":"Worker registered","data":{"current_epoch":301,"signer_pk":"pk",)"
      R"("signer_pop":"pop","computor_pk":"cpk","segment_vr_hash":"vr"})");
  TimeAgainstPlainParse(state, body, [&] {
    poolclient::WorkerRegistrationResponse record;
    return poolclient::DecodeJson(body, record).has_value() && record.Data != nullptr;
  });
}
BENCHMARK(BM_DecodeWideRegistration)->Unit(benchmark::kMillisecond);

void BM_DecodeWideAssignment(benchmark::State& state) {
  const std::string body = WideAnswer(R"("status":"ok","node":{"endpoint":"https://n1"})");
  TimeAgainstPlainParse(state, body, [&] {
    auto response = nodeassigner::DecodeAssignmentResponse(body);
    return response.has_value() && response->Node.has_value();
  });
}
BENCHMARK(BM_DecodeWideAssignment)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvane
