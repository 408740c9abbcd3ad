#pragma once

namespace korvane::outbox {

// Why a solution, or a file that should have held one, left the outbox
// without the pool's answer.
enum class DropReason { Stale, Full, Unreadable };

inline constexpr DropReason kAllDropReasons[] = {DropReason::Stale, DropReason::Full,
                                                 DropReason::Unreadable};

// "stale", "full" or "unreadable".
const char* DropReasonName(DropReason reason);

}  // namespace korvane::outbox
