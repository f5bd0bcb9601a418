// What the terminal's input means to the explorer: the curses library's
// pieces of input (console/terminal/curses_terminal.h) through the program's
// own key decoder (console/terminal/key_decoder.h), which also reads the
// escape sequences that curses leaves undecoded, turned into the Explorer's
// keys, characters, wheel and clicks. Pure: no terminal is touched here.
#pragma once

#include "console/terminal/curses_terminal.h"
#include "console/terminal/key_decoder.h"
#include "tools/explorer/explorer.h"

namespace patentes {

class ExplorerInput {
 public:
  // What a piece of input asks of the program besides the explorer's state.
  enum class Effect : std::uint8_t { NONE, RESIZE };

  // Hands `input` to `explorer`. An Esc is held until the input that follows
  // it shows that it began no escape sequence (see idle). Ctrl+C and Ctrl+Q
  // quit as q does. Returns RESIZE for the terminal's change of size, which
  // the caller passes on with the new size.
  Effect feed(const RawInput& input, Explorer& explorer);
  // The terminal has no more input for now: an Esc held is a key of its own.
  void idle(Explorer& explorer);

 private:
  void character(char32_t code, Explorer& explorer);
  void decoded(const TerminalInput& input, char32_t code, Explorer& explorer);

  KeyDecoder decoder_;
  bool escapeHeld_ = false;
};

}  // namespace patentes
