#include "tools/plate_text.h"

#include "console/cp1252.h"
#include "index/plate_key.h"

namespace patentes {

namespace {

// True for the code points that a terminal shows as characters.
bool printable(char32_t code) {
  return (code >= 0x20 && code < 0x7F) || code >= 0xA0;
}

void appendByteEscape(unsigned char byte, std::string& out) {
  static constexpr char HEX[] = "0123456789abcdef";
  out += "\\x";
  out += HEX[byte >> 4];
  out += HEX[byte & 0x0F];
}

}  // namespace

bool isPlate(std::string_view text) {
  if (text.size() != PLATE_KEY_LENGTH) {
    return false;
  }
  for (std::size_t i = 0; i < PLATE_KEY_LENGTH; ++i) {
    const char c = text[i];
    const bool fits = i < 3 ? (c >= 'A' && c <= 'Z') : (c >= '0' && c <= '9');
    if (!fits) {
      return false;
    }
  }
  return true;
}

std::optional<std::string> plateOf(std::string_view text) {
  std::string plate(text.substr(0, PLATE_KEY_LENGTH + 1));
  for (char& c : plate) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  if (!isPlate(plate)) {
    return std::nullopt;
  }
  return plate;
}

std::string escapedText(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  while (!text.empty()) {
    const auto first = static_cast<unsigned char>(text.front());
    if (first == '\\') {
      shown += "\\\\";
      text.remove_prefix(1);
      continue;
    }
    if (first < 0x80) {
      if (printable(first)) {
        shown += static_cast<char>(first);
      } else {
        appendByteEscape(first, shown);
      }
      text.remove_prefix(1);
      continue;
    }
    std::size_t used = 0;
    const auto code = decodeUtf8(text, used);
    // A sequence that `text` ends before its last byte is escaped whole.
    const std::string_view bytes = text.substr(0, used == 0 ? text.size() : used);
    if (code && printable(*code)) {
      shown += bytes;
    } else {
      for (const char c : bytes) {
        appendByteEscape(static_cast<unsigned char>(c), shown);
      }
    }
    text.remove_prefix(bytes.size());
  }
  return shown;
}

std::string notAPlate(std::string_view text) {
  // Built by appending: g++ 12 at -O3 takes a chain of + for an overlapping
  // copy and stops the Release build (-Werror=restrict).
  std::string message = "\"";
  message += escapedText(text);
  message += "\" ";
  message += NOT_A_PLATE;
  return message;
}

}  // namespace patentes
