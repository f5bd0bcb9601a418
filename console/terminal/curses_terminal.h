// CursesTerminal: the terminal of standard input and output, taken over by
// the curses library for a full-screen program and given back as it was. The
// one piece that both full-screen programs share (the program's front end,
// console/terminal/terminal_frontend.h, and patentes-explorar): they compose
// pure pictures of cells and hand them here row by row.
//
// While it is held: raw input, no echo, the keypad's keys and the mouse
// reports the program asked for, the alternate screen. The terminal is given
// back (modes, main screen, cursor, mouse reports off, title where the
// terminal keeps a stack of titles) when the object is destroyed, and on
// every signal that ends the process, before the signal ends it (see
// runtime/signals.h). Only one may exist at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace patentes {

// How one cell looks. Colours are the terminal's own palette, used only where
// the terminal has colours; a terminal without them shows `bold` and `dim`.
enum class CellColour : std::uint8_t { DEFAULT, RED, GREEN, YELLOW, BLUE, MAGENTA, CYAN };
struct CellLook {
  bool reverse = false;
  bool bold = false;
  bool dim = false;
  CellColour colour = CellColour::DEFAULT;
  bool operator==(const CellLook&) const = default;
};

// One cell to draw: a printable code point (the box-drawing characters
// ┌┐└┘─│ are drawn with the terminal's own line characters) and its look.
struct TerminalCell {
  char32_t character = U' ';
  CellLook look;
  bool operator==(const TerminalCell&) const = default;
};

// One piece of input, as the curses library delivers it.
struct RawInput {
  enum class Kind : std::uint8_t { NONE, CHARACTER, FUNCTION_KEY, MOUSE };
  Kind kind = Kind::NONE;
  char32_t code = 0;      // CHARACTER: the code point typed
  std::string_view name;  // FUNCTION_KEY: its curses name ("KEY_UP", "KEY_F(10)")
  // MOUSE: which buttons, and the cell under the pointer.
  bool wheelUp = false;
  bool wheelDown = false;
  bool press = false;  // the first button pressed or clicked
  int row = 0;
  int column = 0;
};

class CursesTerminal {
 public:
  // Takes over the terminal of standard input and output, with mouse reports
  // of the wheel and, with `clicks`, of the first button. Returns nullptr,
  // leaving the terminal untouched, when the curses library cannot drive it
  // (an unknown terminal type, or one without cursor addressing). Requires
  // both descriptors to be a terminal and the locale to be set from the
  // environment; under the C locale, the character type becomes C.UTF-8.
  static std::unique_ptr<CursesTerminal> open(bool clicks);
  ~CursesTerminal();
  CursesTerminal(const CursesTerminal&) = delete;
  CursesTerminal& operator=(const CursesTerminal&) = delete;

  // The terminal's size now, as the curses library last took it.
  int height() const;
  int width() const;
  // Whether the terminal shows colours.
  bool hasColours() const { return colours_; }

  // Returns one piece of input without waiting; NONE when none is ready.
  RawInput read();
  // Waits at most `timeoutMs` (-1: no bound) until standard input or
  // `otherFd` (-1: none) may be ready, or a signal came. Returns false when
  // the terminal has gone away.
  bool wait(int timeoutMs, int otherFd = -1) const;

  // Draws row `row` from `cells`, `width` of them; blanks of the default
  // look at its end are cleared rather than written.
  void drawRow(int row, const TerminalCell* cells, int width);
  // Shows the cursor at `row`, `column`, or hides it for a row of -1.
  void placeCursor(int row, int column);
  // Sounds the terminal's bell.
  void beep();
  // Puts what was drawn on the terminal.
  void refresh();
  // The next refresh draws the whole terminal anew (after a resize or a
  // continue, when what it shows is not known).
  void redrawAll();
  // After SIGCONT: the terminal's modes, keypad, mouse and alternate screen
  // as they were before the stop.
  void resume();

  // Sets the terminal's title to `title` (control characters shown as "?"),
  // where the terminal takes one.
  void setTitle(const std::string& title);
  // Whether the terminal's family takes a title from a control sequence (and
  // keeps a stack of them, which the way out pops).
  static bool takesTitles();

 private:
  CursesTerminal();
  bool colours_ = false;
};

}  // namespace patentes
