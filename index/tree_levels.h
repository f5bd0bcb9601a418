// TreeLevels: the nodes that the tree reaches, level by level from the root
// down, each level in key order, as the tree check's walk by levels lists
// them (index/tree_check.h), and the records that no node reaches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "index/large_pages.h"

namespace patentes {

// One node as a level lists it. Its children, when it has any, are the nodes
// firstChild up to (not including) the firstChild of the next node on its
// level, or the end of the level below for the last one.
struct LevelNode {
  std::uint32_t record;
  std::uint8_t count;  // keys or separators in use
  std::uint32_t firstChild;
};

// The nodes of one level, in key order (in large pages when it is large: the
// leaves of a full index take 750 KiB).
using LevelList = std::vector<LevelNode, LargePageAllocator<LevelNode>>;

// The nodes of a tree, level by level, and the records it does not reach.
struct TreeLevels {
  // levels[0] holds the root alone; the last level holds the leaves.
  std::vector<LevelList> levels;
  // The records of the file that no node reaches, in order (a run killed in
  // the middle of an insertion leaves appended records behind).
  std::vector<std::uint32_t> unreached;

  // The nodes of all levels.
  std::size_t nodes() const;
  // The range [first, last) of the children of node `i` of level `level`.
  std::uint32_t childrenBegin(std::size_t level, std::size_t i) const;
  std::uint32_t childrenEnd(std::size_t level, std::size_t i) const;
};

}  // namespace patentes
