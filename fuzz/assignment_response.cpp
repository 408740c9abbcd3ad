// Answers of the node-assignment service. Decoding must report bad input as
// an error (an exception escaping here aborts the run), and decoded answers
// must print for the log lines.
#include <fmt/format.h>

#include "fuzz_support.hpp"
#include "nodeassigner/assignment_records.hpp"

using namespace korvane;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SilenceLogging();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(fuzz::AsText(data, size));
  if (auto response = nodeassigner::DecodeAssignmentResponse(body)) {
    (void)fmt::format("{}", *response);
  }
  return 0;
}
