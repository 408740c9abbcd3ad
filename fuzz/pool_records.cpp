// Pool answers, given to every response decoder. Decoding must report bad
// input as an error (an exception escaping here aborts the run), and decoded
// records must print for the log lines.
#include "fuzz_support.hpp"
#include "poolclient/wire_records.hpp"

using namespace korvane;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SilenceLogging();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::AsText(data, size);

  poolclient::WorkerRegistrationResponse registration;
  if (poolclient::DecodeJson(text, registration)) (void)poolclient::FormatRecord(registration);

  poolclient::SolutionSubmissionResponse submission;
  if (poolclient::DecodeJson(text, submission)) (void)poolclient::FormatRecord(submission);

  poolclient::EpochResponse epoch;
  (void)poolclient::DecodeJson(text, epoch);

  poolclient::ErrorResponse error;
  (void)poolclient::DecodeJson(text, error);
  return 0;
}
