// The program's whole interactive run: banner, index name, menu loop.
#pragma once

#include "console/console.h"
#include "index/index_file.h"
#include "runtime/clock.h"
#include "runtime/random.h"

namespace patentes {

// Shows the banner, asks for the index name, opens that file (creating it
// empty when it cannot be opened) and runs the menu until the answer "T".
// Returns after closing the file. A failure throws RunError; when the file can
// be neither opened nor created, the window is cleared first and the menu is
// never shown.
void runMenu(Console& console, IndexFile& file, Random& random, const Clock& clock);

}  // namespace patentes
