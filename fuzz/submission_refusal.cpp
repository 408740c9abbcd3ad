// A submission answer through everything that reads it: decoding, the
// verdict with its recovery and restart flags, and the epoch pair a forced
// restart reports. Nothing may crash or recurse per byte of the answer, the
// error text stays bounded, and the pair is never (0, 0).
#include "base/text.hpp"
#include "fuzz_support.hpp"
#include "poolclient/restart_epochs.hpp"
#include "poolclient/submission.hpp"

using namespace korvane;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SilenceLogging();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto answer = std::make_shared<poolclient::SolutionSubmissionResponse>();
  if (!poolclient::DecodeJson(fuzz::AsText(data, size), *answer)) return 0;

  const poolclient::SubmissionResult result = poolclient::JudgeSubmissionAnswer(answer);
  fuzz::Require(result.Success == !result.Error.has_value(), "a refusal carries an error");
  // "solution submission rejected: " and the clipped message.
  fuzz::Require(!result.Error || result.Error->Text().size() <= 64 + base::kOutsideTextLimit,
                "the refusal's error text is bounded");
  fuzz::Require(!result.RequiresRecovery || result.RequiresRestart,
                "a recovery comes with a restart");

  const auto epochs = poolclient::RestartEpochs(result, 301);
  fuzz::Require(epochs != std::pair<int64_t, int64_t>{0, 0}, "a forced restart names epochs");
  return 0;
}
