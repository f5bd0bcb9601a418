/*
 * Puts the two counts and a whole percentage into one line of text.
 */
#include "console/progress.h"

#include <algorithm>

namespace patentes {

std::string progressText(const Progress& progress) {
  // Multiplies first: 1999 / 2000 alone would be 0, this gives 99.
  const std::int64_t percent =
      progress.asked > 0 ? std::clamp<std::int64_t>(progress.stored * 100 / progress.asked, 0, 100)
                         : 100;
  return "G: " + std::to_string(progress.stored) + " de " + std::to_string(progress.asked) + " (" +
         std::to_string(percent) + "%)";
}

}  // namespace patentes
