/*
 * Recovers each node's child range from firstChild positions alone, which works because
 * neighbours' children lie side by side in the level below.
 */
#include "index/tree_levels.h"

namespace patentes {

std::size_t TreeLevels::nodes() const {
  std::size_t total = 0;
  for (const auto& level : levels) {
    total += level.size();
  }
  return total;
}

std::uint32_t TreeLevels::childrenBegin(std::size_t level, std::size_t i) const {
  return levels[level][i].firstChild;
}

std::uint32_t TreeLevels::childrenEnd(std::size_t level, std::size_t i) const {
  if (i + 1 < levels[level].size()) {
    return levels[level][i + 1].firstChild;
  }
  // The last node has no neighbour: with firstChild 28 above a level of 60, its range is [28, 60).
  return level + 1 < levels.size() ? static_cast<std::uint32_t>(levels[level + 1].size()) : 0;
}

}  // namespace patentes
