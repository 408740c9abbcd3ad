// What a run accepts from a device host: only what it would accept from its
// own devices.
#include "opencl/hosted_answer_check.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "solvers/common/vector_seeds.hpp"

namespace korvane::solveropencl {
namespace {

using solverprogram::CandidateWithProduct;
using solverprogram::Seed;
using solverprogram::VectorProduct;
using solverprogram::VectorSeed;
using testing::TestVectors;

// The solution is attempt 5 of the run's seed, so a genuine outcome has made 6 attempts, 0 through
// 5.
constexpr uint64_t kStepsBack = 5;

TEST(HostedAnswerCheckTest, OnlyASolutionOfTheRunsOwnSeedWithinItsAttemptsIsAccepted) {
  const auto& vector = TestVectors()["solutions"][0];
  const auto& other_job = TestVectors()["solutions"][1];
  const auto& wrong = TestVectors()["wrong_product"];
  HostRequest request;
  request.seed = solverprogram::SeedStepsBefore(VectorSeed(vector), kStepsBack);
  // This is an outcome a host could honestly return: one device made all 6 attempts and found the
  // vector's solution.
  DeviceSearchOutcome genuine;
  genuine.search.attempts = kStepsBack + 1;
  genuine.device_attempts = {kStepsBack + 1};
  genuine.search.solution = CandidateWithProduct(VectorSeed(vector), VectorProduct(vector));

  struct Case {
    const char* name;
    std::function<void(HostRequest&, DeviceSearchOutcome&)> change;
    std::string refusal;  // empty: accepted
  };
  // Each case changes one thing in the genuine request or outcome. An outcome with no solution is
  // accepted, so a run may end empty-handed. The remaining refusals check, in turn, the seed and
  // attempt range, the difficulty, the product, the attempt counts, the limit and any reported
  // error.
  const Case cases[] = {
      {"its own solution", [](HostRequest&, DeviceSearchOutcome&) {}, ""},
      {"no solution", [](HostRequest&, DeviceSearchOutcome& o) { o.search.solution.reset(); }, ""},
      {"another job's solution",
       [&](HostRequest&, DeviceSearchOutcome& o) {
         // A real solution, but of another seed, so it is not one of this run's attempts.
         o.search.solution = CandidateWithProduct(VectorSeed(other_job), VectorProduct(other_job));
       },
       "its solution is not an attempt of this run's seed"},
      {"zeros",
       [](HostRequest&, DeviceSearchOutcome& o) { o.search.solution = CandidateWithProduct(Seed{}, {}); },
       "its solution is not an attempt of this run's seed"},
      {"beyond the attempts made",
       [](HostRequest&, DeviceSearchOutcome& o) {
         // Five attempts cover 0 through 4, so the solution at attempt 5 was never among them.
         o.search.attempts = kStepsBack;
         o.device_attempts = {kStepsBack};
       },
       "its solution is not an attempt of this run's seed"},
      {"below the difficulty",
       [&](HostRequest&, DeviceSearchOutcome& o) {
         // Same seed with another vector's product, so the hash falls below the difficulty.
         o.search.solution = CandidateWithProduct(o.search.solution->seed, VectorProduct(other_job));
       },
       "its solution does not meet the difficulty"},
      {"a wrong product that meets the difficulty",
       [&](HostRequest& r, DeviceSearchOutcome& o) {
         // The run's seed becomes the wrong vector's seed, so the candidate is attempt 0 and meets
         // the difficulty, leaving only the product check to refuse it.
         r.seed = VectorSeed(wrong);
         o.search.solution = CandidateWithProduct(VectorSeed(wrong), VectorProduct(wrong));
       },
       "its solution's product is wrong"},
      {"counts that do not add up", [](HostRequest&, DeviceSearchOutcome& o) { o.device_attempts = {1, 1}; },
       "its attempt counts do not add up"},
      {"no device", [](HostRequest&, DeviceSearchOutcome& o) { o.device_attempts.clear(); },
       "its attempt counts do not add up"},
      {"more attempts than asked for", [](HostRequest& r, DeviceSearchOutcome&) { r.max_attempts = kStepsBack; },
       "it made 6 attempts of at most 5"},
      {"a device error", [](HostRequest&, DeviceSearchOutcome& o) { o.error = base::Error("device lost"); },
       "it reports an error: device lost"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from fresh copies, so no change carries over to the next case.
    HostRequest changed_request = request;
    DeviceSearchOutcome changed = genuine;
    c.change(changed_request, changed);
    const base::Status checked = CheckHostedOutcome(changed_request, changed);
    if (c.refusal.empty()) {
      EXPECT_TRUE(checked.has_value()) << checked.error().Text();
    } else {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error().Text(), c.refusal);
    }
  }
}

}  // namespace
}  // namespace korvane::solveropencl
