/*
 * Parses whole and floating-point numbers strictly with std::from_chars, after dropping a single
 * leading plus sign.
 */
#include "base/parse_number.hpp"

#include <charconv>
#include <system_error>

namespace korvane::base {
namespace {

// from_chars takes a leading "-" but no "+"; drops a "+" that is followed by
// something other than another sign.
std::optional<std::string_view> WithoutPlus(std::string_view text) {
  if (!text.starts_with('+')) return text;
  text.remove_prefix(1);
  if (text.starts_with('+') || text.starts_with('-')) return std::nullopt;
  return text;
}

// Accepts the text only when from_chars consumes all of it without error: "12x", " 12", "" and "+"
// give nothing, and so does a value out of range, which from_chars reports as result_out_of_range.
template <class T>
std::optional<T> ParseWhole(std::string_view text, auto... format) {
  const auto unsigned_text = WithoutPlus(text);
  if (!unsigned_text || unsigned_text->empty()) return std::nullopt;
  T value{};
  const char* end = unsigned_text->data() + unsigned_text->size();
  const auto [stop, error] = std::from_chars(unsigned_text->data(), end, value, format...);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace

std::optional<int64_t> ParseInt64(std::string_view text) { return ParseWhole<int64_t>(text, 10); }

std::optional<double> ParseFloat64(std::string_view text) {
  return ParseWhole<double>(text, std::chars_format::general);
}

}  // namespace korvane::base
