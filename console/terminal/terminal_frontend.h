// TerminalFrontend: the console window drawn full-screen in a terminal with
// the curses library (through console/terminal/curses_terminal.h), used when
// standard input and output are a terminal.
//
// What it shows is composed by console/terminal/terminal_picture.h: the caption row
// (the full path of the program's executable, also set as the terminal's
// title, with the hints for F1 and the close key, Ctrl+Q) above the 80x25
// window, centred in a large terminal; a smaller terminal shows the part
// around the cursor, and the arrows, Home, End, PgUp and PgDn (alone or with
// Ctrl) and the mouse wheel scroll it. F1 shows the keys until the next key.
// Input is raw: Ctrl+C arrives as the break key. Closing the window is Ctrl+Q
// or the terminal going away (SIGHUP); SIGINT counts as the break key. After
// a stop, SIGCONT puts the terminal's modes back and draws it all again. The
// terminal is given back as it was (modes, main screen, cursor, title where
// the terminal keeps a stack of titles) when the front end is destroyed, and
// on every signal that ends the process, before the signal ends it. A
// run-time error's report is written to standard error once the terminal is
// given back, so that it stays in the terminal's scrollback.
#pragma once

#include <chrono>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "console/frontend.h"
#include "console/screen.h"
#include "console/terminal/curses_terminal.h"
#include "console/terminal/key_decoder.h"
#include "console/terminal/terminal_picture.h"
#include "console/terminal/terminal_view.h"

namespace patentes {

class TerminalFrontend final : public Frontend {
 public:
  // Takes over the terminal of standard input and output. Returns nullptr,
  // leaving the terminal untouched, when the curses library cannot drive it
  // (an unknown terminal type, or one without cursor addressing). Requires
  // both descriptors to be a terminal and the locale to be set from the
  // environment; under the C locale, the character type becomes C.UTF-8.
  static std::unique_ptr<TerminalFrontend> open();

  // Gives the terminal back as it was, then writes the report of a run-time
  // error, if one was shown, to standard error.
  ~TerminalFrontend() override;

  TerminalFrontend(const TerminalFrontend&) = delete;
  TerminalFrontend& operator=(const TerminalFrontend&) = delete;

  // Sounds the terminal's bell for each BEL in `text`.
  void programText(std::string_view text) override;
  // Draws `screen`, the view moved by the least that shows its cursor.
  void show(const Screen& screen) override;
  // Returns a key typed since the last call, or nullopt, without waiting;
  // scrolling keys, the wheel, F1 and resizes are dealt with on the way.
  // Ctrl+C and SIGINT give the break key; Ctrl+Q, SIGHUP and a terminal that
  // hung up give the window closing.
  std::optional<Key> pollKey() override;
  // Shows `screen` and waits for a key, as pollKey() takes them.
  Key waitKey(const Screen& screen) override;
  // Shows the progress in the caption row.
  void showProgress(std::int64_t stored, std::int64_t asked) override;
  // Takes the progress off the caption row.
  void endProgress() override;
  // Shows `text` in the caption row in place of the progress, until endWait.
  void showWait(std::string_view text) override;
  void endWait() override;
  // Shows `text` in the caption row for NOTICE_TIME.
  void showNotice(std::string_view text) override;
  // Shows "(Inactive <caption>)" and returns when the window is closed; only
  // the scrolling keys and F1 still act.
  void stayInactive(const Screen& screen) override;
  // A box centred over the window with `text` and an OK button; returns when
  // Enter, Space or Esc presses it, or when the window is closed.
  void showRunError(std::string_view text) override;

 private:
  explicit TerminalFrontend(std::unique_ptr<CursesTerminal> terminal);

  // Reads one piece of input without waiting; nullopt when none is ready.
  std::optional<TerminalInput> readInput();
  // Waits until input may be ready or a signal came. Returns false when the
  // terminal has gone away.
  bool waitForInput();
  // The one input loop: returns the next key (the window closing included),
  // handling scrolling, the wheel, the help, resizing and a continue after a
  // stop on the way; nullopt when none is ready and `wait` is false.
  std::optional<Key> nextKey(bool wait);
  // After SIGCONT: the terminal's modes back and everything drawn again.
  void resumeIfContinued();
  void resize();
  void draw();
  void drawRow(const TerminalPicture& picture, int row);

  std::unique_ptr<CursesTerminal> terminal_;
  KeyDecoder decoder_;
  TerminalView view_;
  const Screen* screen_ = nullptr;  // the window last shown
  std::string caption_;
  bool active_ = true;
  bool help_ = false;
  std::optional<Progress> progress_;
  std::string wait_;    // UTF-8: what G waits for; empty when it does not wait
  std::string notice_;  // UTF-8; empty when none is shown
  std::chrono::steady_clock::time_point noticeEnds_;
  std::optional<std::string> error_;  // the error box's report, Windows-1252
  // The picture last drawn, so that a redraw writes only the rows that
  // changed. Not valid when the whole terminal must be drawn anew (at the
  // start, after a resize or a continue).
  TerminalPicture drawn_;
  bool drawnValid_ = false;
};

}  // namespace patentes
