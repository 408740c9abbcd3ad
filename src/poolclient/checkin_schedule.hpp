#pragma once

#include "base/duration.hpp"

namespace korvane::poolclient {

// When the check-in after the one due at `due` starts, given that the
// check-in ended at `now`: one interval later, or at once when that time has
// already passed. Ticks missed while a check-in ran collapse into that single
// immediate one and the schedule keeps its phase, as a ticker that drops
// ticks nobody takes.
inline base::Clock::time_point NextCheckin(base::Clock::time_point due, base::Duration interval,
                                           base::Clock::time_point now) {
  auto next = due + interval;
  if (next < now) next += ((now - next) / interval) * interval;
  return next;
}

}  // namespace korvane::poolclient
