/*
 * Escapes text for quoted messages, trims ASCII white space, and clips long text at a UTF-8
 * boundary. Quote copies valid multibyte UTF-8 sequences unchanged and escapes every other
 * non-printable byte as \xNN.
 */
#include "base/text.hpp"

#include <fmt/format.h>

namespace korvane::base {
namespace {

// Length of the valid UTF-8 sequence starting at text[0], or 0.
size_t Utf8SequenceLength(std::string_view text) {
  // Needs non-empty text. Lead bytes 0xc0 and 0xc1 fall through to 0, since they could only start
  // overlong two-byte forms. For example, 0xc3 0xa9 decodes to 0xe9 and gives 2, while 0xed 0xa0
  // 0x80 decodes to the surrogate 0xd800 and gives 0.
  const auto lead = static_cast<unsigned char>(text[0]);
  size_t length = 0;
  uint32_t code = 0;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2, code = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3, code = lead & 0x0f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4, code = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xc0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3f);
  }
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  const bool surrogate = code >= 0xd800 && code <= 0xdfff;
  return overlong || surrogate || code > 0x10ffff ? 0 : length;
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const auto c = static_cast<unsigned char>(text[0]);
    size_t consumed = 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (c >= 0x20 && c < 0x7f) {
          out += static_cast<char>(c);
        } else if (c >= 0x80 && (consumed = Utf8SequenceLength(text)) > 0) {
          out.append(text.substr(0, consumed));
        } else {
          // A failed length check leaves consumed at 0; without resetting it, the loop would never
          // advance.
          consumed = 1;
          out += fmt::format("\\x{:02x}", c);
        }
    }
    text.remove_prefix(consumed);
  }
  return out + "\"";
}

std::string_view TrimSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  // For "  ab \n", first is 2 and last is 3, so substr(2, 2) gives "ab"; text made only of white
  // space gives an empty view.
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

std::string Clip(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  size_t cut = limit;
  // A UTF-8 sequence is at most 4 bytes: step back over at most 3 of its
  // continuation bytes so the kept part ends on a whole character.
  for (int step = 0; step < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80;
       ++step) {
    --cut;
  }
  // For "abcdé!" (7 bytes) at limit 5, the cut steps back from the continuation byte at 5 to 4,
  // giving "abcd… (7 bytes)". The suffix makes the result longer than limit.
  return fmt::format("{}… ({} bytes)", text.substr(0, cut), text.size());
}

}  // namespace korvane::base
