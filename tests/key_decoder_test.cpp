#include "console/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "console/cp1252.h"
#include "console/screen.h"

namespace patentes {
namespace {

using Kind = TerminalInput::Kind;

std::string describe(const TerminalInput& input) {
  switch (input.kind) {
    case Kind::NOTHING:
      return "nothing";
    case Kind::KEY:
      if (input.key.kind == Key::Kind::BREAK) {
        return "break";
      }
      if (input.key.kind == Key::Kind::CLOSED) {
        return "closed";
      }
      return "char " + std::to_string(input.key.code);
    case Kind::SCROLL:
      return "scroll " + std::to_string(static_cast<int>(input.move));
    case Kind::RESIZE:
      return "resize";
    case Kind::CLOSE:
      return "close";
    case Kind::HELP:
      return "help";
  }
  return "?";
}

std::string decodeAll(std::u32string_view codes) {
  KeyDecoder decoder;
  std::string out;
  for (const char32_t code : codes) {
    out += (out.empty() ? "" : ", ") + describe(decoder.character(code));
  }
  return out;
}

TEST(KeyDecoder, CharactersBecomeTheirWindows1252KeysAndTheRestMeansNothing) {
  struct Case {
    char32_t code;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {U'a', "char 97"},   {U' ', "char 32"},   {U'ñ', "char 241"},   {U'Á', "char 193"},
      {U'¿', "char 191"},  {U'€', "char 128"},  {U'Ÿ', "char 159"},   {U'\r', "char 13"},
      {U'\n', "char 13"},  {U'\b', "char 8"},   {0x7F, "char 8"},     {U'\t', "char 9"},
      {0x1A, "char 26"},   {0x03, "break"},     {0x11, "close"},      {U'Ж', "nothing"},
      {0x0085, "nothing"}, {0x0081, "nothing"}, {0x1F600, "nothing"}, {0xFFFD, "nothing"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decodeAll(std::u32string(1, c.code)), c.expected)
        << std::hex << static_cast<std::uint32_t>(c.code);
  }
}

// Every character that Windows-1252 can show decodes to its own byte, and is
// drawn as the character it stands for.
TEST(KeyDecoder, EveryPrintableWindows1252CharacterRoundTrips) {
  for (int byte = 0; byte < 256; ++byte) {
    const auto b = static_cast<std::uint8_t>(byte);
    const char32_t code = cp1252ToUnicode(b);
    const bool control = code < 0x20 || (code >= 0x7F && code < 0xA0);
    if (control) {
      EXPECT_EQ(displayCharacter(b), U' ') << byte;
      continue;
    }
    EXPECT_EQ(displayCharacter(b), code) << byte;
    EXPECT_EQ(decodeAll(std::u32string(1, code)), "char " + std::to_string(byte)) << byte;
  }
}

TEST(KeyDecoder, UnrecognisedEscapeSequencesAreSwallowed) {
  struct Case {
    std::u32string codes;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // Ctrl+Up where the terminal type does not name it, then a letter.
      {U"\x1b[1;5Aa", "char 27, nothing, nothing, nothing, nothing, nothing, char 97"},
      {U"\x1bOPb", "char 27, nothing, nothing, char 98"},
      // A lone Esc and an Alt+letter: the letter still counts.
      {U"\x1b"
       U"x",
       "char 27, char 120"},
      {U"\x1b\x1b[Z", "char 27, char 27, nothing, nothing"},
      // A sequence cut short by a control character ends there.
      {U"\x1b[1\r", "char 27, nothing, nothing, char 13"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decodeAll(c.codes), c.expected);
  }
}

TEST(KeyDecoder, FunctionKeysScrollOrEditOrMeanNothing) {
  struct Case {
    const char* name;
    Kind kind;
    ViewMove move;
  };
  const std::vector<Case> scrolling = {
      {"KEY_UP", Kind::SCROLL, ViewMove::LINE_UP},
      {"KEY_DOWN", Kind::SCROLL, ViewMove::LINE_DOWN},
      {"KEY_LEFT", Kind::SCROLL, ViewMove::COLUMN_LEFT},
      {"KEY_RIGHT", Kind::SCROLL, ViewMove::COLUMN_RIGHT},
      {"KEY_PPAGE", Kind::SCROLL, ViewMove::PAGE_UP},
      {"KEY_NPAGE", Kind::SCROLL, ViewMove::PAGE_DOWN},
      {"KEY_HOME", Kind::SCROLL, ViewMove::LEFT_END},
      {"KEY_END", Kind::SCROLL, ViewMove::RIGHT_END},
      {"kUP5", Kind::SCROLL, ViewMove::PAGE_UP},
      {"kDN5", Kind::SCROLL, ViewMove::PAGE_DOWN},
      {"kLFT5", Kind::SCROLL, ViewMove::PAGE_LEFT},
      {"kRIT5", Kind::SCROLL, ViewMove::PAGE_RIGHT},
      {"kPRV5", Kind::SCROLL, ViewMove::PAGE_LEFT},
      {"kNXT5", Kind::SCROLL, ViewMove::PAGE_RIGHT},
      {"kHOM5", Kind::SCROLL, ViewMove::TOP},
      {"kEND5", Kind::SCROLL, ViewMove::BOTTOM},
  };
  KeyDecoder decoder;
  for (const Case& c : scrolling) {
    const TerminalInput input = decoder.functionKey(c.name);
    EXPECT_EQ(input.kind, c.kind) << c.name;
    EXPECT_EQ(input.move, c.move) << c.name;
  }
  EXPECT_EQ(describe(decoder.functionKey("KEY_BACKSPACE")), "char 8");
  EXPECT_EQ(describe(decoder.functionKey("KEY_ENTER")), "char 13");
  EXPECT_EQ(describe(decoder.functionKey("KEY_RESIZE")), "resize");
  EXPECT_EQ(describe(decoder.functionKey("KEY_F(1)")), "help");
  for (const char* name : {"KEY_F(2)", "KEY_DC", "KEY_IC", "kUP3", "KEY_MOUSE", ""}) {
    EXPECT_EQ(describe(decoder.functionKey(name)), "nothing") << name;
  }
}

TEST(KeyDecoder, TheWheelScrollsByARowAndAClickMeansNothing) {
  KeyDecoder decoder;
  EXPECT_EQ(describe(decoder.mouse(true, false)),
            "scroll " + std::to_string(static_cast<int>(ViewMove::LINE_UP)));
  EXPECT_EQ(describe(decoder.mouse(false, true)),
            "scroll " + std::to_string(static_cast<int>(ViewMove::LINE_DOWN)));
  EXPECT_EQ(describe(decoder.mouse(false, false)), "nothing");  // a click
  EXPECT_EQ(describe(decoder.mouse(true, true)), "nothing");
  decoder.character(0x1B);
  decoder.character(U'[');
  decoder.mouse(false, false);  // ends the sequence
  EXPECT_EQ(describe(decoder.character(U'5')), "char 53");
}

TEST(KeyDecoder, AFunctionKeyEndsAnEscapeSequence) {
  KeyDecoder decoder;
  decoder.character(0x1B);
  decoder.character(U'[');
  decoder.functionKey("KEY_UP");
  EXPECT_EQ(describe(decoder.character(U'5')), "char 53");
}

}  // namespace
}  // namespace patentes
