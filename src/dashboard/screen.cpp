/*
 * Builds the dashboard's terminal screen as one string from a DashboardState. ScreenWriter
 * collects lines in a buffer, and RenderScreen calls the section writers in a fixed order and
 * takes the finished text. Each section starts with a blank line and a dashed heading padded to 63
 * columns. Several lines appear only when their value is set.
 */
#include "dashboard/screen.hpp"

#include <fmt/format.h>

#include <ctime>
#include <iterator>

#include "dashboard/format.hpp"

namespace korvane::dashboard {
namespace {

constexpr size_t kScreenWidth = 63;
// These ANSI sequences clear the whole display and then move the cursor to the top left, so each
// render replaces the previous screen.
constexpr const char* kClearAndHome = "\033[2J\033[H";

// "YYYY-MM-DD HH:MM:SS ZONE" in the local time zone.
std::string BannerTime(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  // localtime_r fills the caller's tm rather than a static buffer shared by other callers.
  localtime_r(&seconds, &local);
  char text[64];
  // strftime returns 0 when the text does not fit in 64 bytes, which leaves the banner time empty.
  const size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %Z", &local);
  return std::string(text, length);
}

// "----- TITLE ----...", padded with "-" to the screen width.
std::string Heading(std::string_view title) {
  std::string heading = fmt::format("----- {} ", title);
  // "----- MINER INFO " is 17 characters, so 46 dashes are added. Titles that already reach the
  // width are left as they are, not cut.
  if (heading.size() < kScreenWidth) heading.append(kScreenWidth - heading.size(), '-');
  return heading;
}

class ScreenWriter {
 public:
  template <class... Args>
  void Line(fmt::format_string<Args...> format, Args&&... args) {
    fmt::format_to(std::back_inserter(text_), format, std::forward<Args>(args)...);
    text_ += '\n';
  }
  void Blank() { text_ += '\n'; }
  void Raw(std::string_view text) { text_ += text; }
  // Moves the buffer out, leaving the writer's content unspecified, so this is called once at the
  // end.
  std::string Take() { return std::move(text_); }

 private:
  std::string text_;
};

void WriteBanner(ScreenWriter& out, std::chrono::system_clock::time_point wallNow) {
  const std::string rule(kScreenWidth, '=');
  out.Raw(kClearAndHome);
  out.Line("{}", rule);
  out.Line("                KORVANE MINER DASHBOARD");
  out.Line("                   {}", BannerTime(wallNow));
  out.Line("{}", rule);
}

void WriteMinerInfo(ScreenWriter& out, const DashboardState& state) {
  out.Blank();
  out.Line("{}", Heading("MINER INFO"));
  if (!state.MinerName.empty()) out.Line("Name: {}", state.MinerName);
  // An epoch of 0 means it is not known yet, and the line is left out.
  if (state.Epoch > 0) out.Line("Epoch: {}", state.Epoch);
  if (!state.Assignment.empty()) out.Line("Assignment: {}", state.Assignment);
  if (!state.Status.empty()) out.Line("Status: {}", state.Status);
  out.Line("Uptime: {}", formatDuration(state.Uptime));
}

void WriteMiningPerformance(ScreenWriter& out, const DashboardState& state) {
  out.Blank();
  out.Line("{}", Heading("MINING PERFORMANCE"));
  out.Line("Total Attempts: {}", formatNumber(state.TotalAttempts));
  out.Line("Current Rate: {} attempts/sec", formatRate(state.CurrentRate));
  out.Line("Average Rate: {} attempts/sec", formatRate(state.AverageRate));
  out.Line("Active Threads: {}", state.ThreadCount);
}

void WriteGpuPerformance(ScreenWriter& out, const DashboardState& state) {
  // The section needs a positive GPU count and at least one rate. Rates exist only after a GPU
  // report with nonzero elapsed time.
  if (state.NumGPUs <= 0 || state.GPUHashrates.empty()) return;
  out.Blank();
  out.Line("{}", Heading("GPU PERFORMANCE"));
  out.Line("Number of GPUs: {}", state.NumGPUs);
  for (const auto& [index, rate] : state.GPUHashrates) {
    // Rates for indices outside 0 to NumGPUs−1 stay in the state but are not shown, for example
    // after a later report with fewer GPUs.
    if (index < 0 || index >= state.NumGPUs) continue;
    const auto attempts = state.GPUAttempts.find(index);
    out.Line("GPU {}: {} attempts/sec ({} total attempts)", index, formatRate(rate),
             formatNumber(attempts == state.GPUAttempts.end() ? 0 : attempts->second));
  }
}

void WriteSolutionTracking(ScreenWriter& out, const DashboardState& state,
                           base::Clock::time_point now) {
  out.Blank();
  out.Line("{}", Heading("SOLUTION TRACKING"));
  out.Line("Network Solutions (0^3): {}", formatNumber(state.NetworkSolutions));
  out.Line("Pool Shares (0^2.5): {}", formatNumber(state.PoolShares));
  out.Line("Local Shares (0^2): {}", formatNumber(state.LocalShares));
  // These lines appear only after at least one verdict, which also keeps the divisor nonzero: 9
  // accepted and 1 rejected give 90.0%.
  const int64_t verdicts = state.AcceptedShares + state.RejectedShares;
  if (verdicts > 0) {
    out.Line("Accepted by Pool: {}", formatNumber(state.AcceptedShares));
    out.Line("Rejected by Pool: {}", formatNumber(state.RejectedShares));
    out.Line("Pool Success Rate: {:.1f}%",
             static_cast<double>(state.AcceptedShares) / static_cast<double>(verdicts) * 100);
  }
  if (state.LastSolutionTime) {
    // The age uses the monotonic now, the same clock that stamped LastSolutionTime.
    out.Line("Last Solution: {} ago", formatDuration(now - *state.LastSolutionTime));
  }
}

void WriteTechnicalMetrics(ScreenWriter& out, const DashboardState& state) {
  out.Blank();
  out.Line("{}", Heading("TECHNICAL METRICS"));
  if (!state.SIMDLevel.empty()) out.Line("SIMD Level: {}", state.SIMDLevel);
  out.Line("Freivalds Passes: {}", formatNumber(state.FreivaldsPasses));
  out.Line("Freivalds Failures: {}", formatNumber(state.FreivaldsFailures));
}

}  // namespace

std::string RenderScreen(const DashboardState& state, base::Clock::time_point now,
                         std::chrono::system_clock::time_point wallNow) {
  ScreenWriter out;
  WriteBanner(out, wallNow);
  WriteMinerInfo(out, state);
  WriteMiningPerformance(out, state);
  WriteGpuPerformance(out, state);
  WriteSolutionTracking(out, state, now);
  WriteTechnicalMetrics(out, state);
  return out.Take();
}

}  // namespace korvane::dashboard
