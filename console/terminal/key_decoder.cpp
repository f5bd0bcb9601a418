/*
 * Turns terminal input into TerminalInput values along two routes. Names from curses are looked up
 * in SCROLL_KEYS and a few direct comparisons, while plain characters run through a state machine
 * held in sequence_. For a control sequence, gather() collects the parameters and endControl()
 * matches them, with the final character, against SEQUENCE_KEYS. A function key, a mouse report or
 * idle() resets the state, so a sequence must arrive as an unbroken run of character() calls.
 */
#include "console/terminal/key_decoder.h"

#include <algorithm>
#include <array>
#include <utility>

#include "console/cp1252.h"

namespace patentes {

namespace {

constexpr char32_t ESCAPE = 0x1B;
constexpr char32_t DELETE = 0x7F;

TerminalInput nothing() {
  return {};
}

// The move is a filler here, as the key is in scroll(): nextKey() reads each field only for its
// own kind.
TerminalInput key(Key k) {
  return {TerminalInput::Kind::KEY, k, ViewMove::LINE_UP};
}

TerminalInput scroll(ViewMove move) {
  return {TerminalInput::Kind::SCROLL, Key{}, move};
}

// The curses names of the scrolling keys; the "5" forms are with Ctrl.
constexpr std::array<std::pair<std::string_view, ViewMove>, 16> SCROLL_KEYS = {{
    {"KEY_UP", ViewMove::LINE_UP},
    {"KEY_DOWN", ViewMove::LINE_DOWN},
    {"KEY_LEFT", ViewMove::COLUMN_LEFT},
    {"KEY_RIGHT", ViewMove::COLUMN_RIGHT},
    {"KEY_PPAGE", ViewMove::PAGE_UP},
    {"KEY_NPAGE", ViewMove::PAGE_DOWN},
    {"KEY_HOME", ViewMove::LEFT_END},
    {"KEY_END", ViewMove::RIGHT_END},
    {"kUP5", ViewMove::PAGE_UP},
    {"kDN5", ViewMove::PAGE_DOWN},
    {"kLFT5", ViewMove::PAGE_LEFT},
    {"kRIT5", ViewMove::PAGE_RIGHT},
    {"kPRV5", ViewMove::PAGE_LEFT},
    {"kNXT5", ViewMove::PAGE_RIGHT},
    {"kHOM5", ViewMove::TOP},
    {"kEND5", ViewMove::BOTTOM},
}};

// The modifier parameter of an xterm-like key sequence: none, or 1 for no
// modifier, and 5 for Ctrl.
constexpr int NO_MODIFIER = 1;
constexpr int CTRL_MODIFIER = 5;
// The largest parameter kept; more digits only make it invalid.
constexpr int PARAMETER_LIMIT = 1000;

// A row matches on `final` and `number` together, and the modifier then picks the column. ESC [ 5
// ; 5 ~ finds {'~', 5} and, with Ctrl, gives PAGE_LEFT.
struct SequenceKey {
  char32_t final;
  int number;  // the first parameter, for the "~" forms; 0 for the others
  ViewMove plain;
  ViewMove withCtrl;
};

// The scrolling keys in the xterm-like forms: ESC [ final, ESC [ 1 ; m final,
// ESC [ number ~, ESC [ number ; m ~ (and ESC O final for the unmodified).
constexpr std::array<SequenceKey, 12> SEQUENCE_KEYS = {{
    {U'A', 0, ViewMove::LINE_UP, ViewMove::PAGE_UP},
    {U'B', 0, ViewMove::LINE_DOWN, ViewMove::PAGE_DOWN},
    {U'C', 0, ViewMove::COLUMN_RIGHT, ViewMove::PAGE_RIGHT},
    {U'D', 0, ViewMove::COLUMN_LEFT, ViewMove::PAGE_LEFT},
    {U'H', 0, ViewMove::LEFT_END, ViewMove::TOP},
    {U'F', 0, ViewMove::RIGHT_END, ViewMove::BOTTOM},
    {U'~', 1, ViewMove::LEFT_END, ViewMove::TOP},
    {U'~', 7, ViewMove::LEFT_END, ViewMove::TOP},
    {U'~', 4, ViewMove::RIGHT_END, ViewMove::BOTTOM},
    {U'~', 8, ViewMove::RIGHT_END, ViewMove::BOTTOM},
    {U'~', 5, ViewMove::PAGE_UP, ViewMove::PAGE_LEFT},
    {U'~', 6, ViewMove::PAGE_DOWN, ViewMove::PAGE_RIGHT},
}};
// F1 as ESC O P and ESC [ 11 ~.
constexpr char32_t HELP_FINAL = U'P';
constexpr int HELP_NUMBER = 11;

TerminalInput help() {
  return {TerminalInput::Kind::HELP, Key{}, ViewMove::LINE_UP};
}

// DEL (0x7F) lies just outside the range, so inside a sequence it abandons it and decodes as
// Backspace.
bool endsControlSequence(char32_t code) {
  return code >= 0x40 && code <= 0x7E;
}

bool insideControlSequence(char32_t code) {
  return code >= 0x20 && code <= 0x3F;
}

}  // namespace

TerminalInput KeyDecoder::character(char32_t code) {
  switch (sequence_) {
    case Sequence::NONE:
      break;
    case Sequence::AFTER_ESCAPE:
      // Reset first, so that a character other than "[" or "O" falls through to ordinary decoding:
      // ESC then "a" gives two keys.
      sequence_ = Sequence::NONE;
      if (code == U'[') {
        sequence_ = Sequence::CONTROL;
        parameters_[0] = parameters_[1] = 0;
        separators_ = 0;
        foreign_ = false;
        return nothing();
      }
      if (code == U'O') {
        sequence_ = Sequence::SINGLE_SHIFT;
        return nothing();
      }
      break;
    case Sequence::CONTROL:
      if (insideControlSequence(code)) {
        gather(code);
        return nothing();
      }
      // A character in neither range abandons the sequence and is decoded on its own below, so
      // Ctrl+C still breaks in the middle of one.
      sequence_ = Sequence::NONE;
      if (endsControlSequence(code)) {
        return endControl(code);
      }
      break;
    case Sequence::SINGLE_SHIFT:
      sequence_ = Sequence::NONE;
      if (code == HELP_FINAL) {
        return help();
      }
      for (const SequenceKey& k : SEQUENCE_KEYS) {
        // Number 0 limits the match to the letter forms, leaving out the "~" rows.
        if (k.final == code && k.number == 0) {
          return scroll(k.plain);
        }
      }
      return nothing();
  }
  switch (code) {
    case BREAK_CHARACTER:
      return key(Key::brk());
    case CLOSE_CHARACTER:
      return {TerminalInput::Kind::CLOSE, Key{}, ViewMove::LINE_UP};
    case U'\r':
    case U'\n':
      return key(Key::character(ENTER_CODE));
    case U'\b':
    case DELETE:
      return key(Key::character(BACKSPACE_CODE));
    case ESCAPE:
      // ESC is reported at once, since what follows is not yet known; ESC [ A therefore gives the
      // Esc key first and LINE_UP at the "A".
      sequence_ = Sequence::AFTER_ESCAPE;
      return key(Key::character(static_cast<std::uint8_t>(ESCAPE)));
    default:
      break;
  }
  if (code < 0x20) {
    return key(Key::character(static_cast<std::uint8_t>(code)));
  }
  if (code >= 0x80 && code < 0xA0) {
    return nothing();
  }
  const auto byte = unicodeToCp1252(code);
  return byte ? key(Key::character(*byte)) : nothing();
}

void KeyDecoder::idle() {
  sequence_ = Sequence::NONE;
}

// For "1;5" this stores 1, counts the separator, then stores 5. The test on separators_ keeps the
// index inside parameters_; digits after a second separator are dropped, as endControl() rejects
// such a sequence anyway.
void KeyDecoder::gather(char32_t code) {
  if (code == U';') {
    ++separators_;
  } else if (code >= U'0' && code <= U'9' && separators_ < 2) {
    int& parameter = parameters_[separators_];
    // Capping at every digit bounds the intermediate value at 1000 * 10 + 9, so a long run of
    // digits cannot overflow the int.
    parameter = std::min(parameter * 10 + static_cast<int>(code - U'0'), PARAMETER_LIMIT);
  } else if (code < U'0' || code > U'9') {
    foreign_ = true;
  }
}

TerminalInput KeyDecoder::endControl(char32_t final) const {
  if (foreign_ || separators_ > 1) {
    return nothing();
  }
  // An empty modifier, as in ESC [ 1 ; A, stays 0, matches neither column and ends as nothing.
  const int modifier = separators_ == 1 ? parameters_[1] : NO_MODIFIER;
  if (final == U'~' && parameters_[0] == HELP_NUMBER && modifier == NO_MODIFIER) {
    return help();
  }
  // The forms without "~" take no number but a 1 before the modifier.
  const int number = final == U'~' ? parameters_[0] : 0;
  // ESC [ 1 ; 5 A passes, while ESC [ 1 A and ESC [ 2 ; 5 A are refused.
  if (final != U'~' && parameters_[0] > (separators_ == 1 ? 1 : 0)) {
    return nothing();
  }
  for (const SequenceKey& k : SEQUENCE_KEYS) {
    if (k.final != final || k.number != number) {
      continue;
    }
    if (modifier == NO_MODIFIER) {
      return scroll(k.plain);
    }
    if (modifier == CTRL_MODIFIER) {
      return scroll(k.withCtrl);
    }
  }
  return nothing();
}

// Names must match exactly; the empty name that readInput() passes when curses has none falls
// through to nothing.
TerminalInput KeyDecoder::functionKey(std::string_view name) {
  sequence_ = Sequence::NONE;
  for (const auto& [keyName, move] : SCROLL_KEYS) {
    if (name == keyName) {
      return scroll(move);
    }
  }
  if (name == "KEY_BACKSPACE") {
    return key(Key::character(BACKSPACE_CODE));
  }
  if (name == "KEY_ENTER") {
    return key(Key::character(ENTER_CODE));
  }
  if (name == "KEY_RESIZE") {
    return {TerminalInput::Kind::RESIZE, Key{}, ViewMove::LINE_UP};
  }
  if (name == "KEY_F(1)") {
    return {TerminalInput::Kind::HELP, Key{}, ViewMove::LINE_UP};
  }
  return nothing();
}

TerminalInput KeyDecoder::mouse(bool wheelUp, bool wheelDown) {
  sequence_ = Sequence::NONE;
  // Equal flags mean neither direction or both at once, and no single move fits either case.
  if (wheelUp == wheelDown) {
    return nothing();
  }
  return scroll(wheelUp ? ViewMove::LINE_UP : ViewMove::LINE_DOWN);
}

}  // namespace patentes
