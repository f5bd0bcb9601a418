/*
 * Checks how KeyDecoder turns terminal characters, named function keys and mouse events into
 * TerminalInput values. Most tests render each result as a short text through describe, and
 * decodeAll joins the texts for a whole run of characters, so that one string comparison covers
 * every step, including the characters that yield nothing. The decoder keeps state between calls
 * while an escape sequence is open. Tests therefore either start with a new decoder or rely on the
 * previous call having left none open.
 */
#include "console/terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "console/cp1252.h"
#include "console/screen.h"

namespace patentes {
namespace {

using Kind = TerminalInput::Kind;

// Only the fields that belong to the kind are read: the key for KEY, the move for SCROLL. BREAK
// and CLOSED are tested before the code, so a key of either kind is told apart from a character
// whatever its code holds.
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
  // Reached only by a kind with no case above; the text equals no expected result, so such an
  // input fails the comparison.
  return "?";
}

// Each call has its own decoder, so a sequence left unfinished by one case cannot swallow
// characters of the next. The result holds one entry per character, with "nothing" written out:
// Esc, O, S, b gives four entries.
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
  // Keys carry the Windows-1252 byte, not the code point: the euro sign, U+20AC, becomes 128. The
  // reverse does not hold for raw numbers, so U+0085 means nothing although byte 0x85 is a
  // printable character. Line feed joins carriage return as 13, and 0x7F joins backspace as 8.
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
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
  // end.
  for (int byte = 0; byte < 256; ++byte) {
    const auto b = static_cast<std::uint8_t>(byte);
    const char32_t code = cp1252ToUnicode(b);
    // The test is on the code point, not the byte: byte 128 maps to U+20AC and is printable,
    // although 128 itself lies in the control range. Control characters must be drawn as a space
    // and are not decoded here, since some of them are keys with other results.
    const bool control = code < 0x20 || (code >= 0x7F && code < 0xA0);
    if (control) {
      EXPECT_EQ(displayCharacter(b), U' ') << byte;
      continue;
    }
    EXPECT_EQ(displayCharacter(b), code) << byte;
    EXPECT_EQ(decodeAll(std::u32string(1, code)), "char " + std::to_string(byte)) << byte;
  }
}

// Must build the same text as the SCROLL case of describe, as the two are compared as strings.
std::string scrollTo(ViewMove move) {
  return "scroll " + std::to_string(static_cast<int>(move));
}

// The xterm-like forms of the scrolling keys and F1, where the terminal type
// does not name them and the curses library passes their characters: each
// means nothing until its last character, which is the key.
TEST(KeyDecoder, XtermLikeSequencesOfTheScrollingKeysAreDecoded) {
  struct Case {
    std::u32string codes;
    std::string last;
  };
  // A second parameter of 5 is xterm's code for Ctrl and changes the move: "[A" goes up a line,
  // "[1;5A" a page. In the forms ending in "~" the first number selects the key, so "[5~" is a
  // page up and "[5;5~" a page left.
  const std::vector<Case> cases = {
      {U"\x1b[A", scrollTo(ViewMove::LINE_UP)},
      {U"\x1bOB", scrollTo(ViewMove::LINE_DOWN)},
      {U"\x1b[1;1C", scrollTo(ViewMove::COLUMN_RIGHT)},
      {U"\x1bOD", scrollTo(ViewMove::COLUMN_LEFT)},
      {U"\x1b[1;5A", scrollTo(ViewMove::PAGE_UP)},
      {U"\x1b[1;5B", scrollTo(ViewMove::PAGE_DOWN)},
      {U"\x1b[1;5C", scrollTo(ViewMove::PAGE_RIGHT)},
      {U"\x1b[1;5D", scrollTo(ViewMove::PAGE_LEFT)},
      {U"\x1b[H", scrollTo(ViewMove::LEFT_END)},
      {U"\x1bOF", scrollTo(ViewMove::RIGHT_END)},
      {U"\x1b[1~", scrollTo(ViewMove::LEFT_END)},
      {U"\x1b[7~", scrollTo(ViewMove::LEFT_END)},
      {U"\x1b[4~", scrollTo(ViewMove::RIGHT_END)},
      {U"\x1b[8~", scrollTo(ViewMove::RIGHT_END)},
      {U"\x1b[1;5H", scrollTo(ViewMove::TOP)},
      {U"\x1b[1;5F", scrollTo(ViewMove::BOTTOM)},
      {U"\x1b[1;5~", scrollTo(ViewMove::TOP)},
      {U"\x1b[4;5~", scrollTo(ViewMove::BOTTOM)},
      {U"\x1b[5~", scrollTo(ViewMove::PAGE_UP)},
      {U"\x1b[6~", scrollTo(ViewMove::PAGE_DOWN)},
      {U"\x1b[5;5~", scrollTo(ViewMove::PAGE_LEFT)},
      {U"\x1b[6;5~", scrollTo(ViewMove::PAGE_RIGHT)},
      {U"\x1bOP", "help"},
      {U"\x1b[11~", "help"},
      // Other modifiers, other numbers and private forms are no keys.
      {U"\x1b[1;3A", "nothing"},
      {U"\x1b[1;2F", "nothing"},
      {U"\x1b[5A", "nothing"},
      {U"\x1b[2~", "nothing"},
      {U"\x1b[3;5~", "nothing"},
      {U"\x1b[11;5~", "nothing"},
      {U"\x1b[1;5;2A", "nothing"},
      {U"\x1b[?1;5A", "nothing"},
      {U"\x1b[<0;3;4M", "nothing"},
      {U"\x1b[99999999999~", "nothing"},
      {U"\x1b[P", "nothing"},
      {U"\x1bOQ", "nothing"},
  };
  for (const Case& c : cases) {
    std::string expected = "char 27";
    // Esc is reported at once as character 27, and the loop adds one "nothing" for each character
    // between it and the last. For Esc, "[", "A" it runs once, giving "char 27, nothing" before
    // the scroll.
    for (std::size_t i = 1; i + 1 < c.codes.size(); ++i) {
      expected += ", nothing";
    }
    // The extra "a" shows that the last character closed the sequence, even an unrecognised one:
    // if it were still open, the letter would not come back as 97.
    EXPECT_EQ(decodeAll(c.codes + U"a"), expected + ", " + c.last + ", char 97")
        << std::string(c.codes.begin() + 1, c.codes.end());
  }
}

// The characters of one sequence arrive together: once the terminal has no
// more input, a lone Esc no longer takes the characters typed after it.
TEST(KeyDecoder, IdleEndsAnEscapeSequence) {
  // One start for each stage of a sequence: after Esc, after either introducer, and among the
  // parameters.
  for (const std::u32string_view start : {U"\x1b", U"\x1bO", U"\x1b[", U"\x1b[1;"}) {
    KeyDecoder decoder;
    for (const char32_t code : start) {
      decoder.character(code);
    }
    decoder.idle();
    // Without the idle call, "O" would be taken as part of the sequence in all four cases and
    // yield nothing. The "S" then shows that "O" alone, with no Esc pending, opens no sequence.
    EXPECT_EQ(describe(decoder.character(U'O')), "char 79");
    EXPECT_EQ(describe(decoder.character(U'S')), "char 83");
  }
}

TEST(KeyDecoder, UnrecognisedEscapeSequencesAreSwallowed) {
  struct Case {
    std::u32string codes;
    std::string expected;
  };
  // An Esc inside a sequence is reported as a key again and starts a new one, so Esc, Esc, "[",
  // "Z" gives 27 twice and then two nothings.
  const std::vector<Case> cases = {
      // Alt+Up, which no key of the window is, then a letter.
      {U"\x1b[1;3Aa", "char 27, nothing, nothing, nothing, nothing, nothing, char 97"},
      {U"\x1bOSb", "char 27, nothing, nothing, char 98"},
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
  // Keys are identified by their curses names. Those with the suffix 5 must give the same moves as
  // the character sequences with modifier 5, such as "kPRV5" and "[5;5~", both a page left.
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
  // An unknown name, a modifier other than 5 and an empty name are all ignored rather than treated
  // as errors.
  for (const char* name : {"KEY_F(2)", "KEY_DC", "KEY_IC", "kUP3", "KEY_MOUSE", ""}) {
    EXPECT_EQ(describe(decoder.functionKey(name)), "nothing") << name;
  }
}

TEST(KeyDecoder, TheWheelScrollsByARowAndAClickMeansNothing) {
  KeyDecoder decoder;
  // The first argument reports the wheel turning up, the second turning down; with both or neither
  // set there is no direction to follow.
  EXPECT_EQ(describe(decoder.mouse(true, false)),
            "scroll " + std::to_string(static_cast<int>(ViewMove::LINE_UP)));
  EXPECT_EQ(describe(decoder.mouse(false, true)),
            "scroll " + std::to_string(static_cast<int>(ViewMove::LINE_DOWN)));
  EXPECT_EQ(describe(decoder.mouse(false, false)), "nothing");  // a click
  EXPECT_EQ(describe(decoder.mouse(true, true)), "nothing");
  decoder.character(0x1B);
  decoder.character(U'[');
  decoder.mouse(false, false);  // ends the sequence
  // In an open sequence the digit would be read as a parameter and yield nothing, so 53 proves
  // that even a meaningless mouse event closes it.
  EXPECT_EQ(describe(decoder.character(U'5')), "char 53");
}

TEST(KeyDecoder, AFunctionKeyEndsAnEscapeSequence) {
  KeyDecoder decoder;
  decoder.character(0x1B);
  decoder.character(U'[');
  // The result is dropped because only the side effect matters here: the key must discard the
  // pending Esc and "[", so that the next digit is an ordinary character.
  decoder.functionKey("KEY_UP");
  EXPECT_EQ(describe(decoder.character(U'5')), "char 53");
}

}  // namespace
}  // namespace patentes
