// How far a long command has come, as both front ends show it apart from the
// window: the terminal in its caption row, the stream on standard error.
#pragma once

#include <cstdint>
#include <string>

namespace patentes {

// How far G has come: keys stored of those asked.
struct Progress {
  std::int64_t stored = 0;
  std::int64_t asked = 0;
};

// Returns how `progress` reads: "G: 1500 de 2000 (75%)", the percentage
// rounded down and kept within 0 to 100 (100 when nothing was asked).
std::string progressText(const Progress& progress);

}  // namespace patentes
