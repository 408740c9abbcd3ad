// Base58 text from key files and pool answers: decoding must never misbehave,
// and the codec must be a bijection between byte strings and valid texts.
#include <algorithm>
#include <span>

#include "crypto/base58.hpp"
#include "fuzz_support.hpp"

using namespace korvane;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SilenceLogging();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  if (auto decoded = crypto::DecodeBase58(text)) {
    fuzz::Require(crypto::EncodeBase58(*decoded) == text, "encode(decode(text)) == text");
  }

  // The same input read as raw bytes; empty text is refused by design.
  const std::span<const uint8_t> bytes(data, size);
  if (bytes.empty()) return 0;
  auto round_trip = crypto::DecodeBase58(crypto::EncodeBase58(bytes));
  fuzz::Require(round_trip && std::ranges::equal(*round_trip, bytes),
                "decode(encode(bytes)) == bytes");
  return 0;
}
