/*
 * Writes the closing prompt or the empty index notice and then blocks on the console until a line
 * ends.
 */
#include "operations/pause.h"

#include "console/cp1252.h"

namespace patentes {

namespace {
constexpr auto PRESS_ENTER = cp1252("Pulse Enter para continuar...");
constexpr auto EMPTY_INDEX = cp1252("El índice está vacío: todavía no tiene nodos.");
}  // namespace

void waitForEnter(Console& console) {
  console.writeText(PRESS_ENTER);
  console.skipLine();
}

// Nothing here clears the screen, so both callers do that before the call.
void showEmptyIndex(Console& console, std::string_view title) {
  console.writeText(title);
  console.newLine();
  console.newLine();
  console.writeText(EMPTY_INDEX);
  console.newLine();
  console.newLine();
  waitForEnter(console);
}

}  // namespace patentes
