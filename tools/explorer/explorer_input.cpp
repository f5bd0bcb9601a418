#include "tools/explorer/explorer_input.h"

#include <optional>

namespace patentes {

namespace {

constexpr char32_t ESCAPE = 0x1B;

std::optional<ExplorerKey> keyOf(ViewMove move) {
  switch (move) {
    case ViewMove::LINE_UP:
      return ExplorerKey::UP;
    case ViewMove::LINE_DOWN:
      return ExplorerKey::DOWN;
    case ViewMove::COLUMN_LEFT:
      return ExplorerKey::LEFT;
    case ViewMove::COLUMN_RIGHT:
      return ExplorerKey::RIGHT;
    case ViewMove::PAGE_UP:
      return ExplorerKey::PAGE_UP;
    case ViewMove::PAGE_DOWN:
      return ExplorerKey::PAGE_DOWN;
    case ViewMove::LEFT_END:
    case ViewMove::TOP:
      return ExplorerKey::HOME;
    case ViewMove::RIGHT_END:
    case ViewMove::BOTTOM:
      return ExplorerKey::END;
    case ViewMove::PAGE_LEFT:
    case ViewMove::PAGE_RIGHT:
      break;
  }
  return std::nullopt;
}

}  // namespace

void ExplorerInput::decoded(const TerminalInput& input, char32_t code, Explorer& explorer) {
  switch (input.kind) {
    case TerminalInput::Kind::KEY:
      if (input.key.kind == Key::Kind::BREAK) {
        explorer.press(ExplorerKey::QUIT);
      } else if (input.key.code == ENTER_CODE) {
        explorer.press(ExplorerKey::ENTER);
      } else if (input.key.code == BACKSPACE_CODE) {
        explorer.press(ExplorerKey::BACKSPACE);
      } else if (code >= 0x20) {
        explorer.type(code);  // the character as typed, not its Windows-1252 byte
      }
      break;
    case TerminalInput::Kind::SCROLL:
      if (const std::optional<ExplorerKey> key = keyOf(input.move)) {
        explorer.press(*key);
      }
      break;
    case TerminalInput::Kind::HELP:
      explorer.press(ExplorerKey::HELP);
      break;
    case TerminalInput::Kind::CLOSE:
      explorer.press(ExplorerKey::QUIT);
      break;
    case TerminalInput::Kind::NOTHING:
    case TerminalInput::Kind::RESIZE:
      break;
  }
}

void ExplorerInput::character(char32_t code, Explorer& explorer) {
  const TerminalInput input = decoder_.character(code);
  if (escapeHeld_) {
    // An Esc followed by more input began a sequence when the decoder took
    // the input as part of one; otherwise it was a key of its own.
    escapeHeld_ = false;
    if (input.kind == TerminalInput::Kind::NOTHING && (code == U'[' || code == U'O')) {
      return;
    }
    explorer.press(ExplorerKey::ESCAPE);
  }
  if (code == ESCAPE) {
    escapeHeld_ = true;
    return;
  }
  decoded(input, code, explorer);
}

ExplorerInput::Effect ExplorerInput::feed(const RawInput& input, Explorer& explorer) {
  switch (input.kind) {
    case RawInput::Kind::CHARACTER:
      character(input.code, explorer);
      break;
    case RawInput::Kind::FUNCTION_KEY: {
      idle(explorer);
      if (input.name == "KEY_F(10)") {
        explorer.press(ExplorerKey::QUIT);
        break;
      }
      const TerminalInput decodedKey = decoder_.functionKey(input.name);
      if (decodedKey.kind == TerminalInput::Kind::RESIZE) {
        return Effect::RESIZE;
      }
      decoded(decodedKey, 0, explorer);
      break;
    }
    case RawInput::Kind::MOUSE:
      idle(explorer);
      if (input.wheelUp != input.wheelDown) {
        explorer.wheel(input.wheelUp);
      } else if (input.press) {
        explorer.click(input.row, input.column);
      }
      break;
    case RawInput::Kind::NONE:
      idle(explorer);
      break;
  }
  return Effect::NONE;
}

void ExplorerInput::idle(Explorer& explorer) {
  decoder_.idle();
  if (escapeHeld_) {
    escapeHeld_ = false;
    explorer.press(ExplorerKey::ESCAPE);
  }
}

}  // namespace patentes
