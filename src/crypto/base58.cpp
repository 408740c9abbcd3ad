#include "crypto/base58.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "crypto/wipe.hpp"

namespace korvane::crypto {
namespace {

constexpr std::string_view kAlphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
constexpr int kBase = 58;
constexpr int kInvalidDigit = -1;

constexpr std::array<int, 256> MakeDigitTable() {
  std::array<int, 256> table{};
  table.fill(kInvalidDigit);
  for (size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
  }
  return table;
}

constexpr std::array<int, 256> kDigitValue = MakeDigitTable();

// The codec also carries key material, so its scratch buffers are reserved
// up front (no stray copies from growth) and wiped after use.

// Multiplies the little-endian number in `digits` (each below `base`) by
// `multiplier` and adds `carry`, growing it as needed.
void MultiplyAdd(base::Bytes& digits, int base, int multiplier, int carry) {
  for (uint8_t& digit : digits) {
    carry += digit * multiplier;
    digit = static_cast<uint8_t>(carry % base);
    carry /= base;
  }
  while (carry > 0) {
    digits.push_back(static_cast<uint8_t>(carry % base));
    carry /= base;
  }
}

}  // namespace

std::string EncodeBase58(std::span<const uint8_t> bytes) {
  const size_t zeros =
      std::find_if(bytes.begin(), bytes.end(), [](uint8_t b) { return b != 0; }) - bytes.begin();
  base::Bytes digits;  // base-58 digits, least significant first
  digits.reserve(bytes.size() * 138 / 100 + 1);
  for (size_t i = zeros; i < bytes.size(); ++i) MultiplyAdd(digits, kBase, 256, bytes[i]);

  std::string text(zeros, kAlphabet[0]);
  text.reserve(zeros + digits.size());
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) text.push_back(kAlphabet[*it]);
  Wipe(digits);
  return text;
}

base::Result<base::Bytes> DecodeBase58(std::string_view text) {
  if (text.empty()) return base::Fail("empty base58 text");
  const size_t zeros = std::min(text.find_first_not_of(kAlphabet[0]), text.size());
  base::Bytes value;  // base-256 digits, least significant first
  value.reserve(text.size() * 733 / 1000 + 1);
  for (size_t i = zeros; i < text.size(); ++i) {
    const int digit = kDigitValue[static_cast<unsigned char>(text[i])];
    if (digit == kInvalidDigit) {
      Wipe(value);
      return base::Fail(fmt::format("invalid base58 character at offset {}", i));
    }
    MultiplyAdd(value, 256, kBase, digit);
  }
  base::Bytes bytes(zeros, 0);
  bytes.insert(bytes.end(), value.rbegin(), value.rend());
  Wipe(value);
  return bytes;
}

}  // namespace korvane::crypto
