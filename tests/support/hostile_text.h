// Texts that would act on a terminal if a tool or the program wrote them as
// they stand, each as short as a key (six bytes at most) so that it can be
// stored as one, and the check that an output holds none of their kind.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "console/cp1252.h"

namespace patentes::testing {

struct HostileText {
  const char* name;
  std::string bytes;    // as a file or an input holds it
  std::string escaped;  // as the tools show it
};

// Escape sequences (ESC and C1), BEL, CR, Backspace, DEL, bytes that are not
// UTF-8, and a text that reads like an escape.
inline const std::vector<HostileText>& hostileTexts() {
  static const std::vector<HostileText> texts = {
      {"OSC that sets the title", "\x1b]2;X\x07", "\\x1b]2;X\\x07"},
      {"CSI that clears the screen", "\x1b[2J", "\\x1b[2J"},
      {"C1 CSI",
       "\x9b"
       "31m",
       "\\x9b31m"},
      {"C1 OSC",
       "\x9d"
       "2;X\x9c",
       "\\x9d2;X\\x9c"},
      {"C1 CSI as UTF-8",
       "\xc2\x9b"
       "2J",
       "\\xc2\\x9b2J"},
      {"BEL", "\aAB123", "\\x07AB123"},
      {"bytes that are not UTF-8",
       "\xff\xfe"
       "A",
       "\\xff\\xfeA"},
      {"CR", "AB\rC12", "AB\\x0dC12"},
      {"Backspace", "AB\bC12", "AB\\x08C12"},
      {"DEL",
       "AB\x7f"
       "C12",
       "AB\\x7fC12"},
      {"a backslash", "\\x1b", "\\\\x1b"},
  };
  return texts;
}

// Describes the first byte of `text` that a terminal could act on: a control
// character not in `allowed`, DEL, a C1 control (U+0080 to U+009F) or a byte
// that is not UTF-8, with the bytes around it as numbers. Returns "" when
// there is none.
inline std::string controlByteIn(std::string_view text, std::string_view allowed = "\n") {
  for (std::size_t at = 0; at < text.size();) {
    std::size_t used = 0;
    const auto code = decodeUtf8(text.substr(at), used);
    const bool control = !code || *code == 0x7F || (*code >= 0x80 && *code < 0xA0) ||
                         (*code < 0x20 && allowed.find(static_cast<char>(*code)) == allowed.npos);
    if (control) {
      // The bytes around it as numbers, so that the message cannot act either.
      std::string around;
      for (const char c : text.substr(at > 16 ? at - 16 : 0, 32)) {
        around += std::to_string(static_cast<unsigned char>(c)) + " ";
      }
      return "byte " + std::to_string(static_cast<unsigned char>(text[at])) + " at " +
             std::to_string(at) + ", among: " + around;
    }
    at += used;
  }
  return "";
}

}  // namespace patentes::testing
