// Key decoding for the terminal front end: what one piece of terminal input
// means to the console window. Pure: no terminal is touched here.
//
// The terminal delivers either a character (a Unicode code point, decoded from
// the terminal's UTF-8 by the curses library) or a function key, named as the
// curses library names it ("KEY_UP", "kUP5" for Ctrl+Up, "KEY_RESIZE", ...).
#pragma once

#include <cstdint>
#include <string_view>

#include "console/frontend.h"
#include "console/terminal/terminal_view.h"

namespace patentes {

// The character that closes the window: Ctrl+Q, which a terminal in raw mode
// passes through.
inline constexpr char32_t CLOSE_CHARACTER = 0x11;
// The character of the break key, Ctrl+C.
inline constexpr char32_t BREAK_CHARACTER = 0x03;

// One decoded piece of terminal input.
struct TerminalInput {
  enum class Kind : std::uint8_t {
    NOTHING,  // no meaning to the window (a character outside Windows-1252)
    KEY,      // a key for the line input: `key`
    SCROLL,   // a scrolling key: `move`; it produces no input
    RESIZE,   // the terminal changed size
    CLOSE,    // the close key
    HELP,     // the help key, F1: it produces no input
  };
  Kind kind = Kind::NOTHING;
  Key key{};
  ViewMove move = ViewMove::LINE_UP;
};

// Decodes the terminal's input one character or function key at a time.
// It remembers only where it is inside an escape sequence.
class KeyDecoder {
 public:
  // Decodes a character typed at the terminal. Ctrl+C is the break key,
  // Ctrl+Q the close key; CR and LF are Enter, BS and DEL Backspace; other
  // control characters pass as themselves (the line input ignores them); a
  // printable character becomes its Windows-1252 byte, and one with none (C1
  // controls included) means nothing. ESC itself passes as a key. An escape
  // sequence that the curses library did not recognise as a key (ESC, then
  // "[" and its parameters up to the final character, or "O" and one
  // character) means nothing until its last character, which decodes as the
  // key that the xterm-like forms name where it is a scrolling key or F1
  // (ESC [ 1 ; 5 F is Ctrl+End, ESC [ 4 ~ End, ESC O P F1), and as nothing
  // otherwise.
  TerminalInput character(char32_t code);

  // Ends any escape sequence in progress: the terminal has no more input for
  // now, and the characters of one sequence arrive together, so that a lone
  // Esc does not take the characters typed after it.
  void idle();

  // Decodes a function key by its curses name. The arrows, Home, End, PgUp and
  // PgDn, alone or with Ctrl, scroll the view; Backspace and the keypad's
  // Enter are keys; F1 asks for the help; a resize is reported; every other
  // function key means nothing. Ends any escape sequence in progress.
  TerminalInput functionKey(std::string_view name);

  // Decodes a mouse report: the wheel turned up or down scrolls the view by a
  // row as Up and Down do; anything else (a click) means nothing. Ends any
  // escape sequence in progress.
  TerminalInput mouse(bool wheelUp, bool wheelDown);

 private:
  enum class Sequence : std::uint8_t { NONE, AFTER_ESCAPE, CONTROL, SINGLE_SHIFT };
  // Takes a parameter character of a control sequence.
  void gather(char32_t code);
  // The control sequence's final character, with what was gathered before it.
  TerminalInput endControl(char32_t final) const;

  Sequence sequence_ = Sequence::NONE;
  // A control sequence's first two numeric parameters (0 where absent), how
  // many separators came, and whether it has characters other than digits
  // and separators (a private form, never a key).
  int parameters_[2] = {0, 0};
  int separators_ = 0;
  bool foreign_ = false;
};

}  // namespace patentes
