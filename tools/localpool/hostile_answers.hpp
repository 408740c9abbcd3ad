#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvane::localpool {

// Answers that a broken or hostile peer may send. Each stays below the
// miner's 8 MiB limit on an answer body, so the miner reads it in full and
// has to cope with what is in it.

// Digits of the solution epoch in a long refusal: far more than any integer
// type holds, and enough to exhaust a parser that recurses once per digit.
inline constexpr size_t kLongEpochDigits = 300'000;
// Members that WidenJsonObject adds: about 4.3 MiB of answer.
inline constexpr size_t kWideMembers = 300'000;
// Size of BigErrorPage.
inline constexpr size_t kBigPageBytes = 1 << 20;

// A submission refusal for a stale epoch, with the status and wording the
// pool uses, whose solution epoch is a run of kLongEpochDigits nines.
std::string LongEpochRefusal(int64_t current_epoch);

// `object` (the text of a JSON object) with kWideMembers members
// "pad_000000": 0, ... put before its own members, so that a decoder which
// looks keys up one by one meets the answer's own members last. Any other
// text comes back unchanged.
std::string WidenJsonObject(std::string_view object);

// An HTML error page of exactly kBigPageBytes, as a misconfigured proxy in
// front of the service might send.
const std::string& BigErrorPage();

}  // namespace korvane::localpool
