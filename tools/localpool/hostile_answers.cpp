/*
 * Builds the hostile answer bodies that the fault injector sends. These are a refusal whose epoch
 * is a long run of nines, a JSON object padded in front with dummy members, and an HTML error page
 * built once and kept for later calls.
 */
#include "localpool/hostile_answers.hpp"

#include <iterator>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace korvane::localpool {
namespace {

constexpr std::string_view kPageStart =
    "<html><head><title>502 Bad Gateway</title></head><body><h1>Bad Gateway</h1>\n";
constexpr std::string_view kPageEnd = "</body></html>\n";
constexpr std::string_view kPageLine = "<p>The upstream server sent an invalid response.</p>\n";

}  // namespace

std::string LongEpochRefusal(int64_t current_epoch) {
  const std::string message = fmt::format("Solution epoch {} does not match current epoch {}",
                                          std::string(kLongEpochDigits, '9'), current_epoch);
  return nlohmann::ordered_json{
      {"error", "invalid_solution"}, {"message", message}, {"status", "rejected"}}
      .dump();
}

std::string WidenJsonObject(std::string_view object) {
  if (object.size() < 2 || object.front() != '{' || object.back() != '}') {
    return std::string(object);
  }
  // This holds when only whitespace sits between the braces, e.g. "{ }", and then no comma goes
  // before the closing brace.
  const bool empty = object.find_first_not_of(" \t\r\n", 1) == object.size() - 1;
  std::string wide = "{";
  wide.reserve(object.size() + kWideMembers * 16);
  for (size_t member = 0; member < kWideMembers; ++member) {
    if (member > 0) wide += ',';
    // The six-digit zero padding gives keys pad_000000 through pad_299999.
    fmt::format_to(std::back_inserter(wide), "\"pad_{:06}\":0", member);
  }
  if (!empty) wide += ',';
  wide.append(object.substr(1));
  return wide;
}

const std::string& BigErrorPage() {
  static const std::string page = [] {
    std::string text(kPageStart);
    while (text.size() + kPageLine.size() + kPageEnd.size() <= kBigPageBytes) text += kPageLine;
    text.append(kBigPageBytes - text.size() - kPageEnd.size(), ' ');
    text += kPageEnd;
    return text;
  }();
  return page;
}

}  // namespace korvane::localpool
