// StreamFrontend: the console window as a plain text stream, used when
// standard input or output is not a terminal.
//
// Output: the program's own writes in UTF-8, newLine as LF, clearScreen as a
// form feed; typing is not echoed. The control characters that a record may
// bring into a write keep the window's rules: CR starts a new line, Backspace
// moves one column back and blanks it (BS, blank, BS; nothing at the start of
// a row), BEL rings the bell of standard error when that is a terminal and
// never goes into the output, the others show nothing. Every other byte
// shows as in the terminal front end (displayCharacter: a blank for DEL and
// for the five bytes that Windows-1252 leaves undefined), so that the output
// holds no control character but LF, form feed and those BS. Input: each line of the input (ended
// by LF, CR, CR LF or the end of the input) is typed into the line input and ended with Enter. The
// line is edited as it is read, as the line input would: BS and DEL remove the last character,
// other control characters are dropped, and characters beyond the 126 that a line holds are
// discarded, so that a line of any length takes time in proportion to it and bounded memory. The
// end of the input while the program waits counts as the window being closed;
// SIGINT counts as the break key at the next console operation. A long
// operation's progress goes to standard error, on one line rewritten in place,
// when standard error is a terminal; never to the output. When the output is
// that terminal too, the progress line is the one below the output's last
// line, which it leaves as it was.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "console/frontend.h"

namespace patentes {

class StreamFrontend final : public Frontend {
 public:
  // Reads from descriptor `input`, writes to `output`. Installs the SIGINT
  // handler and ignores SIGPIPE; a write to a closed output closes the window.
  StreamFrontend(int input, int output);

  void programText(std::string_view text) override;
  void programNewLine() override;
  void programClear() override;
  void show(const Screen& screen) override;
  std::optional<Key> pollKey() override;
  Key waitKey(const Screen& screen) override;
  // On standard error, when it is a terminal.
  void showProgress(std::int64_t stored, std::int64_t asked) override;
  void endProgress() override;
  // Writes the report to standard error, on a line of its own.
  void showRunError(std::string_view text) override;
  // Writes "patentes: TEXT" on a line of standard error.
  void showNotice(std::string_view text) override;
  // As showNotice, once: a line of standard error, below the progress line
  // when that is shown.
  void showWait(std::string_view text) override;

 private:
  bool readLine();
  bool takeCodePoint(char32_t code);
  void flush();

  int input_;
  int output_;
  bool progressToTerminal_;        // standard error is a terminal
  bool outputOnErrorTerminal_;     // the output goes to the terminal of standard error
  std::size_t progressWidth_ = 0;  // the progress line's length on standard error
  int column_ = 0;                 // the window's column after the output so far
  std::string pending_;            // UTF-8 output not yet written
  std::string lineKeys_;           // the current input line, Windows-1252
  std::size_t lineAt_ = 0;
  bool lineStarted_ = false;        // input was taken since the last line end
  bool lineReady_ = false;          // lineKeys_ holds a whole line, typed from lineAt_
  bool afterCr_ = false;            // the last line ended with CR: an LF now is its end too
  std::array<char, 4096> chunk_{};  // raw input bytes read, from chunkAt_ to chunkEnd_
  std::size_t chunkAt_ = 0;
  std::size_t chunkEnd_ = 0;
  std::string partial_;  // the bytes of a UTF-8 sequence not yet complete
  bool inputEnded_ = false;
};

}  // namespace patentes
