// Random keystrokes into the console's line input, read by a random sequence
// of readInt, readText, readChar and skipLine calls between writes, each pass
// of the sequence ended by skipLine.
//
// Input: one byte n, then n bytes that choose the reads, then the keystrokes.
// Beyond the sanitizers: a text read is never longer than its capacity or a
// line, and the cursor stays inside the 80 x 25 window.
#include <cstddef>
#include <cstdint>
#include <string>

#include "console/console.h"
#include "console/frontend.h"
#include "fuzz/fuzz_support.h"
#include "runtime/run_error.h"

namespace {

using namespace patentes;

void check(bool condition) {
  if (!condition) {
    __builtin_trap();
  }
}

void runRead(Console& console, std::uint8_t choice) {
  switch (choice % 6) {
    case 0:
      console.writeInt(console.readInt());
      break;
    case 1: {
      const std::size_t capacity = choice / 6u;  // 0 to 42
      const std::string text = console.readText(capacity);
      check(text.size() <= capacity && text.size() <= MAX_LINE_LENGTH);
      console.writeText(text);
      break;
    }
    case 2:
      console.writeChar(console.readChar());
      break;
    case 3:
      console.skipLine();
      break;
    case 4:
      console.newLine();
      break;
    default:
      console.clearScreen();
      break;
  }
  const Screen& screen = console.screen();
  check(screen.cursorRow() >= 0 && screen.cursorRow() < SCREEN_ROWS);
  check(screen.cursorColumn() >= 0 && screen.cursorColumn() < SCREEN_COLUMNS);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::size_t reads = std::min<std::size_t>(data[0], size - 1);
  fuzzing::TypingFrontend frontend(data + 1 + reads, size - 1 - reads);
  Console console(frontend);
  try {
    // The chosen reads, then skipLine, over and over: every pass takes at
    // least one key, and when the keys run out the window closes.
    for (;;) {
      for (std::size_t i = 0; i < reads; ++i) {
        runRead(console, data[1 + i]);
      }
      console.skipLine();
    }
  } catch (const RunError& error) {
    check(error.code == ERROR_INVALID_NUMBER);
  } catch (const ProgramBreak&) {
  } catch (const WindowClosed&) {
  }
  return 0;
}
