// TerminalFrontend: the console window drawn full-screen in a terminal with
// the curses library, used when standard input and output are a terminal.
//
// The terminal's first row is the caption: the full path of the program's
// executable (also set as the terminal's title) and, on its right, the hint
// for the close key, Ctrl+Q. The rows below show the 80x25 window; a smaller
// terminal shows the part around the cursor, and the arrows, Home, End, PgUp
// and PgDn (alone or with Ctrl) scroll it. Input is raw: Ctrl+C arrives as
// the break key. Closing the window is Ctrl+Q or the terminal going away
// (SIGHUP); SIGINT counts as the break key. The terminal is given back as it
// was when the front end is destroyed, and on SIGTERM or a crash signal before
// the signal ends the process.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "console/frontend.h"
#include "console/key_decoder.h"
#include "console/screen.h"
#include "console/terminal_view.h"

namespace patentes {

class TerminalFrontend final : public Frontend {
 public:
  // Takes over the terminal of standard input and output. Returns nullptr,
  // leaving the terminal untouched, when the curses library cannot drive it
  // (an unknown terminal type, or one without cursor addressing). Requires
  // both descriptors to be a terminal and the locale to be set from the
  // environment; under the C locale, the character type becomes C.UTF-8.
  static std::unique_ptr<TerminalFrontend> open();

  // Gives the terminal back as it was.
  ~TerminalFrontend() override;

  TerminalFrontend(const TerminalFrontend&) = delete;
  TerminalFrontend& operator=(const TerminalFrontend&) = delete;

  // Sounds the terminal's bell for each BEL in `text`.
  void programText(std::string_view text) override;
  // Draws `screen`, the view moved by the least that shows its cursor.
  void show(const Screen& screen) override;
  // Returns a key typed since the last call, or nullopt, without waiting;
  // scrolling keys and resizes are dealt with on the way. Ctrl+C and SIGINT
  // give the break key; Ctrl+Q, SIGHUP and a terminal that hung up give the
  // window closing.
  std::optional<Key> pollKey() override;
  // Shows `screen` and waits for a key, as pollKey() takes them.
  Key waitKey(const Screen& screen) override;
  // Shows "(Inactive <caption>)" and returns when the window is closed; only
  // the scrolling keys still act.
  void stayInactive(const Screen& screen) override;
  // A box centred over the window with `text` and an OK button; returns when
  // Enter, Space or Esc presses it, or when the window is closed.
  void showRunError(std::string_view text) override;

 private:
  TerminalFrontend();

  // Reads one piece of input without waiting; nullopt when none is ready.
  std::optional<TerminalInput> readInput();
  // Waits until input may be ready or a signal came. Returns false when the
  // terminal has gone away.
  bool waitForInput();
  // Waits for the next piece of input; nullopt once the window has been closed
  // (SIGHUP, or the terminal gone away). Used by the inactive phase and the
  // error box, where only scrolling, resizing and closing act.
  std::optional<TerminalInput> nextInputUnlessClosed();
  // Returns the next key for the program, handling scrolling and resizing on
  // the way; nullopt when none is ready and `wait` is false.
  std::optional<Key> nextKey(bool wait);
  void resize();
  void draw();
  void drawCaption();
  void drawWindow();
  void placeCursor();
  void drawErrorBox(std::string_view text);
  void drawClipped(int row, int column, const std::wstring& text);
  void setTitle(const std::string& title);

  KeyDecoder decoder_;
  TerminalView view_;
  const Screen* screen_ = nullptr;  // the window last shown
  std::string caption_;
  bool active_ = true;
  // The window's characters on each terminal row as last drawn, so that a
  // redraw writes only the rows that changed. False when the whole terminal
  // must be drawn anew (at the start, after a resize, a change of caption or
  // the error box).
  std::array<std::array<char, SCREEN_COLUMNS>, SCREEN_ROWS> drawnRows_{};
  bool drawnValid_ = false;
};

}  // namespace patentes
