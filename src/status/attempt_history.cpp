/*
 * Keeps a bounded ring of timestamped attempt totals. Rate derives attempts per second from that
 * ring, interpolating the total at the start of the window. All access to the ring goes through
 * the mutex. Rate works on a copy taken by Samples.
 */
#include "status/attempt_history.hpp"

#include <algorithm>

#include "status/seconds.hpp"

namespace korvane::status {
namespace {

// The attempt total at `when`, on the straight line from `before` to `after`.
double TotalAt(const HistorySample& before, const HistorySample& after, base::Clock::time_point when) {
  // Two samples taken at the same instant have no line between them, so the later total is used
  // directly.
  const double span = Seconds(after.time - before.time);
  if (span <= 0) return static_cast<double>(after.attempts);
  const double share = Seconds(when - before.time) / span;
  return static_cast<double>(before.attempts) +
         share * static_cast<double>(after.attempts - before.attempts);
}

}  // namespace

AttemptHistory::AttemptHistory(size_t capacity) : capacity_(std::max<size_t>(capacity, 1)) {
  ring_.reserve(capacity_);
}

// While filling, next_ stays 0; after that it marks the oldest slot, which is the one overwritten
// next.
void AttemptHistory::Record(const HistorySample& sample) {
  std::lock_guard lock(mu_);
  if (ring_.size() < capacity_) {
    ring_.push_back(sample);
    return;
  }
  ring_[next_] = sample;
  next_ = (next_ + 1) % capacity_;
}

std::vector<HistorySample> AttemptHistory::Samples() const {
  std::lock_guard lock(mu_);
  // Rotating at next_ puts samples oldest first. With capacity 3, a fourth record leaves
  // [s4,s2,s3] with next_ 1, and the rotation gives s2, s3, s4.
  std::vector<HistorySample> ordered(ring_.begin() + static_cast<ptrdiff_t>(next_), ring_.end());
  ordered.insert(ordered.end(), ring_.begin(), ring_.begin() + static_cast<ptrdiff_t>(next_));
  return ordered;
}

double AttemptHistory::Rate(const HistorySample& latest, base::Duration window) const {
  std::vector<HistorySample> points = Samples();
  // Dropping samples at or after latest keeps latest as the single newest point, so points is
  // never empty.
  std::erase_if(points, [&](const HistorySample& sample) { return sample.time >= latest.time; });
  points.push_back(latest);

  const auto start = latest.time - window;
  const auto after = std::find_if(points.begin(), points.end(),
                                  [&](const HistorySample& sample) { return sample.time >= start; });
  // The window reaches back past the oldest point (or only latest exists), so the rate covers just
  // the time the points span; no span gives 0.
  if (after == points.begin()) {
    const double span = Seconds(latest.time - points.front().time);
    return span > 0 ? static_cast<double>(latest.attempts - points.front().attempts) / span : 0;
  }
  const double span = Seconds(window);
  // With latest at t=100 and 1000 attempts, a 10 s window, and samples of 700 at t=85 and 900 at
  // t=95, the total at t=90 is 800, giving (1000-800)/10 = 20 per second.
  return span > 0 ? (static_cast<double>(latest.attempts) - TotalAt(*(after - 1), *after, start)) / span
                  : 0;
}

}  // namespace korvane::status
