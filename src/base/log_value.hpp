/*
 * Wraps one field value in a variant of text, 64-bit signed or unsigned integer, bool or double.
 * Each constructor converts its argument to one of those five, and Get hands the variant out for
 * the caller to visit.
 */
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/duration.hpp"

namespace korvane::base {

// One field value of a log record. Integers keep their signedness, durations
// are written as whole nanoseconds.
class LogValue {
 public:
  using Storage = std::variant<std::string, int64_t, uint64_t, bool, double>;

  LogValue(std::string value) : storage_(std::move(value)) {}
  LogValue(std::string_view value) : storage_(std::string(value)) {}
  LogValue(const char* value) : storage_(std::string(value)) {}
  LogValue(bool value) : storage_(value) {}
  LogValue(double value) : storage_(value) {}
  LogValue(Duration value) : storage_(static_cast<int64_t>(value.count())) {}
  // Any integer type except bool widens according to its signedness: an int -3 becomes int64_t -3,
  // and a uint8_t 200 becomes uint64_t 200.
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  LogValue(T value) {
    if constexpr (std::is_signed_v<T>) {
      storage_ = static_cast<int64_t>(value);
    } else {
      storage_ = static_cast<uint64_t>(value);
    }
  }

  const Storage& Get() const { return storage_; }

 private:
  Storage storage_;
};

}  // namespace korvane::base
