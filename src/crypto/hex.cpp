/*
 * Converts between bytes and hex text: EncodeHex writes two lower-case digits per byte, high
 * nibble first, and DecodeHex reverses this, accepting digits of either case.
 */
#include "crypto/hex.hpp"

#include <fmt/format.h>

namespace korvane::crypto {
namespace {

constexpr std::string_view kDigits = "0123456789abcdef";

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Any other character, including blanks and the x of a 0x prefix, yields -1.
  return -1;
}

}  // namespace

std::string EncodeHex(std::span<const uint8_t> bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0x0f]);
  }
  return text;
}

base::Result<base::Bytes> DecodeHex(std::string_view text) {
  // Checked before any digit is read, so odd-length text fails without a partial result.
  if (text.size() % 2 != 0) {
    return base::Fail(fmt::format("odd length hex text ({} digits)", text.size()));
  }
  base::Bytes bytes(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = DigitValue(text[i]);
    const int low = DigitValue(text[i + 1]);
    if (high < 0 || low < 0) {
      // The offset names the first bad character of the pair, e.g. "0g" at the start reports 1.
      return base::Fail(fmt::format("invalid hex digit at offset {}", high < 0 ? i : i + 1));
    }
    // e.g. "a5" gives 10 << 4 | 5 = 165.
    bytes[i / 2] = static_cast<uint8_t>(high << 4 | low);
  }
  return bytes;
}

}  // namespace korvane::crypto
