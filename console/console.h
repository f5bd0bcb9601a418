// Console: the console operations of the program, over the window model, the
// line input and a front end.
//
// Output goes to the Screen and, as it is written, to the front end, which
// shows it at once. Input is taken line by line: typed characters of code 32
// and above are echoed and collected, at most 126 to a line; Backspace removes
// the last one and blanks it on the screen, on the row above when the line
// wrapped; Enter stores the line followed by CR and LF. The reads take
// characters from the stored line and wait for a new one only when nothing of
// it is left. Up to 64 keys typed while the program is busy are held ahead.
//
// A failed read throws RunError; the break key throws ProgramBreak and the
// window closing WindowClosed, both only while waiting for input or right
// after a write.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/frontend.h"
#include "console/screen.h"
#include "runtime/clock.h"

namespace patentes {

// Characters collected into one line at most; further ones are ignored.
inline constexpr std::size_t MAX_LINE_LENGTH = 126;
// Keys held ahead of the program's reads at most; further ones are dropped.
inline constexpr std::size_t TYPE_AHEAD_KEYS = 64;

class Console {
 public:
  // A console on `frontend`, whose progress keeps the pace of `clock`
  // (which must outlive it).
  explicit Console(Frontend& frontend, const MonotonicClock& clock = steadyClock());

  // Blanks the window and puts the cursor at the top left.
  void clearScreen();

  // Writes the characters of `text` as they stand (see Screen::put).
  void writeText(std::string_view text);
  // Writes the one character `c`, as writeText does.
  void writeChar(char c);

  // Writes `value` in decimal, right-aligned with blanks in `width` columns
  // (width 0 adds none); a negative value gets a leading "-".
  void writeInt(std::int64_t value, int width = 0);

  // Writes `value` in fixed notation with `decimals` decimals, right-aligned
  // with blanks in `width` columns (see formatReal in console/real_format.h).
  // Requires: 0 <= decimals <= MAX_REAL_DECIMALS.
  void writeReal(long double value, int width, int decimals);

  // Ends the current output line.
  void newLine();

  // Returns the characters of the current line up to its line end, at most
  // `capacity` of them; waits for a line first when none is pending. The line
  // end stays pending.
  std::string readText(std::size_t capacity);

  // Returns the next character of the current line, waiting for a line first
  // when none is pending; on an empty line that is CR.
  char readChar();

  // Skips blanks, control characters and line ends (waiting for further
  // lines), then takes the run of characters above code 32 that follows, at
  // most 32. Returns its value; throws ERROR_INVALID_NUMBER unless the run is
  // an optional sign and decimal digits, or "$" and hexadecimal digits, within
  // the signed 32-bit range. The character after the run stays pending.
  std::int32_t readInt();

  // Discards the rest of the current line up to and including its line end;
  // when nothing of a line with a line end is pending, waits for a line and
  // discards it too.
  void skipLine();

  // A long operation has stored `stored` of the `asked` items. Cheap enough to
  // call for each item: it asks the clock once in 256 calls, and has the front
  // end show the progress at most ten times a second, from a tenth of a second
  // after the first call. Never waits, and takes no keys.
  void showProgress(std::int64_t stored, std::int64_t asked);
  // The operation has ended: the front end takes its progress away, if it
  // showed any. The next showProgress starts anew.
  void endProgress();

  // Says `text` (Windows-1252, printable) apart from the window's text, as the
  // front end does (Frontend::showNotice). Never waits.
  void notice(std::string_view text) { frontend_.showNotice(text); }

  // The keys typed while the program waits for something other than the
  // user (another program's lock): the break keys and the window's closing.
  struct WaitKeys {
    std::int32_t breaks = 0;  // break keys (Ctrl+C, SIGINT) typed
    bool closed = false;      // the window was closed
  };
  // Takes the keys typed meanwhile as a write does, the others into the
  // type-ahead, but holds a break key or the window's closing back instead
  // of throwing: the first console operation that takes keys after it
  // throws ProgramBreak or WindowClosed for them. Returns what it holds back
  // so far, counted over its calls. Never waits, never throws.
  WaitKeys keysWhileWaiting();

  // Says `text` (Windows-1252, printable) apart from the window until
  // endWait(): what the program waits for. Never waits.
  void showWait(std::string_view text);
  void endWait();

  // The window as the program has written it so far.
  const Screen& screen() const { return screen_; }

 private:
  void afterWrite();
  void takeHeldBreak();
  void takeTypeAhead();
  Key nextKey();
  void waitForLine();
  bool linePending() const { return linePos_ < lineLength_; }
  char takeChar();

  Frontend& frontend_;
  Screen screen_;
  std::array<char, MAX_LINE_LENGTH + 2> line_{};  // the stored line and its CR LF
  std::size_t lineLength_ = 0;
  std::size_t linePos_ = 0;
  std::array<Key, TYPE_AHEAD_KEYS> typeAhead_{};
  std::size_t typeAheadFirst_ = 0;
  std::size_t typeAheadCount_ = 0;
  std::uint32_t progressCalls_ = 0;
  bool progressStarted_ = false;  // the clock was read for this operation
  bool progressShown_ = false;    // the front end was told of it
  std::chrono::steady_clock::time_point progressShownAt_{};
  const MonotonicClock& clock_;
  WaitKeys held_;  // held back by keysWhileWaiting
};

}  // namespace patentes
