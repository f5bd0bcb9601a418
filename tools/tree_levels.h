// readLevels: the nodes that the tree reaches, level by level from the root
// down, each level in key order.
#pragma once

#include <cstdint>
#include <vector>

#include "index/index_file.h"

namespace patentes {

// One node as a level lists it. Its children, when it has any, are the nodes
// firstChild up to (not including) the firstChild of the next node on its
// level, or the end of the level below for the last one.
struct LevelNode {
  std::uint32_t record;
  std::uint8_t count;  // keys or separators in use
  std::uint32_t firstChild;
};

// The nodes of a tree, level by level, and the records it does not reach.
struct TreeLevels {
  // levels[0] holds the root alone; the last level holds the leaves.
  std::vector<std::vector<LevelNode>> levels;
  // The records of the file that no node reaches, in order (a run killed in
  // the middle of an insertion leaves appended records behind).
  std::vector<std::uint32_t> unreached;

  // The nodes of all levels.
  std::size_t nodes() const;
  // The range [first, last) of the children of node `i` of level `level`.
  std::uint32_t childrenBegin(std::size_t level, std::size_t i) const;
  std::uint32_t childrenEnd(std::size_t level, std::size_t i) const;
};

// Reads every node that record 0 reaches, each once, level by level. An empty
// file gives no levels. Throws ERROR_CORRUPT_INDEX on a child past the end of
// the file or past 65,536 records, a record reached twice, a node that fails
// isWrittenNode (a level out of step, a count of 0 or above 56, a key too
// long) or more levels than MAX_LEVELS, and RunError when a read fails.
// Memory: a few bytes per record.
TreeLevels readLevels(IndexFile& file);

}  // namespace patentes
