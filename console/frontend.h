// Frontend: what shows the console window to the user and takes the keys.
//
// The Console (console/console.h) keeps the window model and calls its front
// end after every change: the stream front end turns the program's own output
// into a text stream, the terminal one draws the Screen.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "console/screen.h"

namespace patentes {

// One keystroke as the line input sees it: a Windows-1252 character (13 is
// Enter, 8 Backspace, other codes below 32 are ignored), the break key
// (Ctrl+C), or the window going away.
struct Key {
  enum class Kind : std::uint8_t { CHARACTER, BREAK, CLOSED };
  Kind kind = Kind::CHARACTER;
  std::uint8_t code = 0;

  static Key character(std::uint8_t c) { return {Kind::CHARACTER, c}; }
  static Key brk() { return {Kind::BREAK, 0}; }
  static Key closed() { return {Kind::CLOSED, 0}; }
};

// The codes of Enter and Backspace in Key::code.
inline constexpr std::uint8_t ENTER_CODE = 13;
inline constexpr std::uint8_t BACKSPACE_CODE = 8;

// Thrown by the console when the break key takes effect: the program stops
// with exit code 255 and the window stays, inactive.
struct ProgramBreak {};

// Thrown by the console when the window is closed: the program ends at once
// with exit code 255.
struct WindowClosed {};

class Frontend {
 public:
  virtual ~Frontend() = default;

  // The program wrote `text` (Windows-1252, control characters included).
  virtual void programText(std::string_view text) { (void)text; }
  // The program ended a line.
  virtual void programNewLine() {}
  // The program cleared the window.
  virtual void programClear() {}

  // The window changed (program output or echo of typing): show it now.
  virtual void show(const Screen& screen) = 0;

  // Returns a key typed since the last call, without waiting, or nullopt.
  virtual std::optional<Key> pollKey() = 0;

  // Waits for the next key while `screen` is shown.
  virtual Key waitKey(const Screen& screen) = 0;

  // A long operation has stored `stored` of the `asked` items: show how far it
  // has come, apart from the window. Called at most about ten times a second.
  virtual void showProgress(std::int64_t stored, std::int64_t asked) {
    (void)stored;
    (void)asked;
  }
  // The operation that showed its progress has ended: the progress goes.
  virtual void endProgress() {}

  // The program waits for something other than the user; `text`
  // (Windows-1252, printable) says for what: show it apart from the window,
  // in place of the progress, until endWait().
  virtual void showWait(std::string_view text) { (void)text; }
  virtual void endWait() {}

  // Says `text` (Windows-1252, printable) apart from the window, so that the
  // window's text stays what the program wrote: for a few seconds in the
  // caption, or on a line of standard error.
  virtual void showNotice(std::string_view text) { (void)text; }

  // The run has ended, normally or by the break key: the window stays on the
  // screen, inactive, and this returns when the user closes it.
  virtual void stayInactive(const Screen& screen) { (void)screen; }

  // Shows the run-time error report `text` ("Runtime error NNN at ...") and
  // returns when the user has acknowledged it.
  virtual void showRunError(std::string_view text) = 0;
};

}  // namespace patentes
