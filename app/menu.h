// The program's whole interactive run: banner, index name, menu loop.
#pragma once

#include "console/console.h"
#include "console/cp1252.h"
#include "index/index_file.h"
#include "runtime/clock.h"
#include "runtime/random.h"

namespace patentes {

// The program's own texts at the start (Windows-1252): the banner, the node
// size written between its two parts, then the prompt for the index's name;
// and the menu's prompt, shown after each cleared window.
inline constexpr auto BANNER_START = cp1252("INDICE B+ DE PATENTES, CON NODOS DE ");
inline constexpr auto BANNER_END = cp1252(" BYTES");
inline constexpr auto NAME_PROMPT = cp1252("Nombre del índice: ");
inline constexpr auto MENU_PROMPT = cp1252("¿(G)enerar, (R)eportar, (T)erminar o (V)isualizar? ");

// Shows the banner, asks for the index name, opens that file (creating it
// empty when it cannot be opened), sets right an insertion that a kill
// stopped between its writes (recoverIndex, index/recovery.h) and runs the
// menu until the answer "T".
// Returns after closing the file. A failure throws RunError; when the file can
// be neither opened nor created, the window is cleared first and the menu is
// never shown.
void runMenu(Console& console, IndexFile& file, Random& random, const Clock& clock);

}  // namespace patentes
