/*
 * Turns what the terminal delivers, characters, named keys and wheel turns, into one TerminalInput
 * per call. Escape sequences that arrive as plain characters are swallowed piece by piece:
 * sequence_ remembers between calls how far into one the decoder is. Named keys and the mouse
 * reset that state, so that a half-read sequence cannot swallow the character after them. Input
 * with no meaning here gives a default TerminalInput.
 */
#include "console/key_decoder.h"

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

// The kind tells which field counts; the move is only a filler here.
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
    // ESC itself was already returned as a key. After it, a code other than [ or O is an ordinary
    // one, so ESC x gives both keys.
    case Sequence::AFTER_ESCAPE:
      sequence_ = Sequence::NONE;
      if (code == U'[') {
        sequence_ = Sequence::CONTROL;
        return nothing();
      }
      if (code == U'O') {
        sequence_ = Sequence::SINGLE_SHIFT;
        return nothing();
      }
      break;
    // In ESC [ 1 ; 5 A the codes 1 ; 5 keep the state and A ends it, all without a key. A code
    // outside both ranges, such as Enter, breaks the sequence off and is handled below as usual.
    case Sequence::CONTROL:
      if (insideControlSequence(code)) {
        return nothing();
      }
      sequence_ = Sequence::NONE;
      if (endsControlSequence(code)) {
        return nothing();
      }
      break;
    // One code follows ESC O and goes with it: ESC O P gives no key for the P.
    case Sequence::SINGLE_SHIFT:
      sequence_ = Sequence::NONE;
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
      sequence_ = Sequence::AFTER_ESCAPE;
      return key(Key::character(static_cast<std::uint8_t>(ESCAPE)));
    default:
      break;
  }
  if (code < 0x20) {
    return key(Key::character(static_cast<std::uint8_t>(code)));
  }
  // Dropped before the conversion, because five of these code points stand for the bytes that
  // Windows-1252 leaves undefined.
  if (code >= 0x80 && code < 0xA0) {
    return nothing();
  }
  const auto byte = unicodeToCp1252(code);
  return byte ? key(Key::character(*byte)) : nothing();
}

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
  // Neither direction, or both at once, moves nothing.
  if (wheelUp == wheelDown) {
    return nothing();
  }
  return scroll(wheelUp ? ViewMove::LINE_UP : ViewMove::LINE_DOWN);
}

}  // namespace patentes
