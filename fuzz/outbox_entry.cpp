// Outbox files are read back at every start, after crashes, full disks and
// hand edits: decoding must never misbehave, and whatever it accepts must be
// a whole entry that encodes and decodes to itself.
#include <chrono>

#include "base/retry_after.hpp"
#include "fuzz_support.hpp"
#include "outbox/entry.hpp"

using namespace korvane;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SilenceLogging();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  if (auto entry = outbox::DecodeEntry(text)) {
    fuzz::Require(outbox::IsSolutionHash(entry->hash), "an accepted entry has a solution hash");
    fuzz::Require(entry->epoch > 0 && entry->attempts >= 0, "an accepted entry has sane counts");
    auto again = outbox::DecodeEntry(outbox::EncodeEntry(*entry));
    fuzz::Require(again && outbox::EncodeEntry(*again) == outbox::EncodeEntry(*entry),
                  "encode(decode(text)) decodes to the same entry");
  }
  // The pool's Retry-After header reaches the same kind of reader.
  if (auto wait = base::ParseRetryAfter(text, std::chrono::system_clock::now())) {
    fuzz::Require(*wait >= base::Duration::zero(), "a wait is never negative");
  }
  return 0;
}
