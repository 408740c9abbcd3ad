#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "poolclient/submission.hpp"

namespace korvane::poolclient {

// The solution epoch and the current epoch named in a message such as
// "Solution epoch 300 does not match current epoch 301", or (0, 0). The first
// place where that sentence stands with digits in both places decides; a
// number that does not fit 64 bits gives (0, 0). Time linear in the message.
std::pair<int64_t, int64_t> ParseEpochsFromError(std::string_view errorMessage);

// The old and the new epoch a forced restart reports for a refused
// submission: the pair an epoch-mismatch refusal names, or else one around
// `currentEpoch` ((1, 2) below epoch 1). Never two zeros, so the receiver
// always sees an epoch change.
std::pair<int64_t, int64_t> RestartEpochs(const SubmissionResult& result, int64_t currentEpoch);

}  // namespace korvane::poolclient
