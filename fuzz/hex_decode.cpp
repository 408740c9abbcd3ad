// Hex text from settings and pool answers: decoding must never misbehave, and
// every byte string must survive encoding and decoding unchanged.
#include <algorithm>
#include <cctype>
#include <span>
#include <string>

#include "crypto/hex.hpp"
#include "fuzz_support.hpp"

using namespace korvane;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SilenceLogging();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  if (auto decoded = crypto::DecodeHex(text)) {
    std::string lower(text);
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
    fuzz::Require(crypto::EncodeHex(*decoded) == lower, "encode(decode(text)) == lower(text)");
  }

  const std::span<const uint8_t> bytes(data, size);
  auto round_trip = crypto::DecodeHex(crypto::EncodeHex(bytes));
  fuzz::Require(round_trip && std::ranges::equal(*round_trip, bytes),
                "decode(encode(bytes)) == bytes");
  return 0;
}
