// The pauses that the commands share: a closing prompt that waits for Enter,
// and the screen of a command that finds the index without records.
#pragma once

#include <string_view>

#include "console/console.h"

namespace patentes {

// Writes "Pulse Enter para continuar..." at the cursor, with no line end, and
// waits until the user ends a line; whatever was typed on it is discarded.
void waitForEnter(Console& console);

// Writes `title` at the cursor, an empty line, the line that says the index has
// no records yet, an empty line, and waits for Enter. Touches no file: a
// command that shows it sets the position to record 0 itself, where the
// generator writes the first root.
void showEmptyIndex(Console& console, std::string_view title);

}  // namespace patentes
