/*
 * Converts between Windows-1252 bytes, code points and UTF-8, one character at a time. Both
 * directions share one 32-entry table for bytes 0x80 to 0x9F; elsewhere byte and code point are
 * equal. Text leaves through cp1252ToUnicode and the code point overload of appendUtf8, and enters
 * through decodeUtf8 and unicodeToCp1252, with `used` telling the caller how far to advance.
 */
#include "console/cp1252.h"

namespace patentes {

char32_t cp1252ToUnicode(std::uint8_t byte) {
  if (byte >= 0x80 && byte < 0xA0) {
    return detail::CP1252_HIGH_CONTROLS[byte - 0x80u];
  }
  return byte;
}

std::optional<std::uint8_t> unicodeToCp1252(char32_t code) {
  if (code < 0x80 || (code >= 0xA0 && code <= 0xFF)) {
    return static_cast<std::uint8_t>(code);
  }
  // The index gives the byte: U+20AC is entry 0, hence 0x80, and U+0178 is entry 31, hence 0x9F.
  for (std::size_t i = 0; i < detail::CP1252_HIGH_CONTROLS.size(); ++i) {
    if (detail::CP1252_HIGH_CONTROLS[i] == code) {
      return static_cast<std::uint8_t>(0x80 + i);
    }
  }
  return std::nullopt;
}

void appendUtf8(std::string_view text, std::string& out) {
  for (const char c : text) {
    appendUtf8(cp1252ToUnicode(static_cast<std::uint8_t>(c)), out);
  }
}

void appendUtf8(char32_t code, std::string& out) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

std::optional<char32_t> decodeUtf8(std::string_view text, std::size_t& used) {
  used = 1;
  if (text.empty()) {
    used = 0;
    return std::nullopt;
  }
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t more;
  char32_t code;
  // The smallest code point that needs this length; a lower result is an overlong form, refused
  // below.
  char32_t least;
  if (lead < 0x80) {
    return lead;
  } else if (lead >= 0xC2 && lead < 0xE0) {
    more = 1, code = lead & 0x1Fu, least = 0x80;
  } else if (lead >= 0xE0 && lead < 0xF0) {
    more = 2, code = lead & 0x0Fu, least = 0x800;
  } else if (lead >= 0xF0 && lead < 0xF5) {
    more = 3, code = lead & 0x07u, least = 0x10000;
  } else {
    return std::nullopt;
  }
  for (std::size_t k = 1; k <= more; ++k) {
    if (k >= text.size()) {
      used = 0;  // the sequence goes on beyond `text`
      return std::nullopt;
    }
    const auto next = static_cast<unsigned char>(text[k]);
    if ((next & 0xC0u) != 0x80u) {
      // The offending byte is not consumed, as it may start a character: E2 41 gives `used` 1, and
      // 41 is decoded next.
      used = k;
      return std::nullopt;
    }
    // E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    code = (code << 6) | (next & 0x3Fu);
  }
  // Set before the value check, so a complete surrogate or overlong sequence is skipped whole.
  used = more + 1;
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) {
    return std::nullopt;
  }
  return code;
}

std::string utf8ToCp1252(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    std::size_t used = 0;
    const auto code = decodeUtf8(text, used);
    // Without this exit the loop would never end, since removing 0 bytes leaves the same tail.
    if (used == 0) {
      break;  // a sequence cut off at the end
    }
    text.remove_prefix(used);
    if (code) {
      if (const auto byte = unicodeToCp1252(*code)) {
        out.push_back(static_cast<char>(*byte));
      }
    }
  }
  return out;
}

char32_t displayCharacter(std::uint8_t byte) {
  const char32_t code = cp1252ToUnicode(byte);
  // Tests the code point, not the byte: 0x80 becomes U+20AC and is kept, while 0x81 stays U+0081
  // and turns blank.
  if (code < 0x20 || (code >= 0x7F && code < 0xA0)) {
    return U' ';
  }
  return code;
}

}  // namespace patentes
