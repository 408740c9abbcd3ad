// Messages a device host and its clients exchange over the host's socket:
// decoding must never misbehave, and whatever decodes must encode to a
// message that decodes the same way.
#include "fuzz_support.hpp"
#include "opencl/host_protocol.hpp"

using namespace korvane;
using namespace korvane::solveropencl;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SilenceLogging();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view frame = fuzz::AsText(data, size);
  if (auto length = FrameLength(frame)) fuzz::Require(*length >= kFrameHeadBytes, "a frame holds its head");
  if (auto request = DecodeRequest(frame)) {
    fuzz::Require(EncodeRequest(*request) == frame, "a request encodes back to its bytes");
  }
  if (auto response = DecodeResponse(frame)) {
    auto again = DecodeResponse(EncodeResponse(*response));
    fuzz::Require(again && EncodeResponse(*again) == EncodeResponse(*response),
                  "a response encodes to one that decodes the same");
  }
  return 0;
}
