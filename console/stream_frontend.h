// StreamFrontend: the console window as a plain text stream, used when
// standard input or output is not a terminal.
//
// Output: the program's own writes in UTF-8, newLine as LF, clearScreen as a
// form feed; typing is not echoed. Input: each line of the input (ended by LF,
// CR LF or the end of the input) is typed into the line input and ended with
// Enter. The end of the input while the program waits counts as the window
// being closed; SIGINT counts as the break key at the next console operation.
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
  // Writes the report to standard error, on a line of its own.
  void showRunError(std::string_view text) override;

 private:
  bool readLine();
  void flush();

  int input_;
  int output_;
  std::string pending_;   // UTF-8 output not yet written
  std::string lineKeys_;  // the current input line, Windows-1252, then Enter
  std::size_t lineAt_ = 0;
  bool lineReady_ = false;
  std::string inputBuffer_;  // raw input bytes not yet split into lines
  bool inputEnded_ = false;
};

}  // namespace patentes
