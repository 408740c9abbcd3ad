/*
 * Gives each drop reason its short lower-case log name; any other value gives "unknown".
 */
#include "outbox/drop_reason.hpp"

namespace korvane::outbox {

const char* DropReasonName(DropReason reason) {
  switch (reason) {
    case DropReason::Stale: return "stale";
    case DropReason::Full: return "full";
    case DropReason::Unreadable: return "unreadable";
  }
  return "unknown";
}

}  // namespace korvane::outbox
