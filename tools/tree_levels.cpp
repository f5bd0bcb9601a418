/*
 * Reads the tree breadth first: readLevels turns the record numbers of one level into LevelNodes
 * while it queues their children, in key order, for the next pass. A node stores only where its
 * children begin in the level below; childrenEnd takes the end from the right neighbour, which
 * works because children are queued without gaps. The first bad node or pointer ends the read
 * through fail.
 */
#include "tools/tree_levels.h"

#include <algorithm>

#include "index/node.h"
#include "runtime/run_error.h"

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
  // On the leaf level firstChild is 0 throughout, so this 0 makes the range empty.
  return level + 1 < levels.size() ? static_cast<std::uint32_t>(levels[level + 1].size()) : 0;
}

TreeLevels readLevels(IndexFile& file) {
  TreeLevels tree;
  const std::uint32_t records = std::min(file.size(), MAX_RECORDS);
  if (records == 0) {
    return tree;
  }
  std::vector<bool> reached(records, false);
  std::vector<std::uint32_t> current{0};
  int expectedLevel = ROOT_LEVEL;
  NodeRecord bytes;
  while (!current.empty()) {
    if (tree.levels.size() == MAX_LEVELS) {
      fail(ERROR_CORRUPT_INDEX);
    }
    std::vector<LevelNode>& level = tree.levels.emplace_back();
    std::vector<std::uint32_t> below;
    int levelBelow = 0;
    for (const std::uint32_t record : current) {
      file.readRecordAt(record, bytes);
      const NodeView node(bytes);
      if (reached[record] || !isWrittenNode(node, expectedLevel)) {
        fail(ERROR_CORRUPT_INDEX);
      }
      reached[record] = true;
      // The size of below is taken before this node's children join it: nodes of 2 and 4 keys
      // begin at 0 and 3, and the level below then holds 8.
      level.push_back({record, node.count(), static_cast<std::uint32_t>(below.size())});
      levelBelow = node.level() - 1;
      if (node.level() == 0) {
        continue;
      }
      for (std::size_t i = 0; i <= node.count(); ++i) {
        // Tested before queuing, since the next pass reads this record and uses its number as an
        // index into reached.
        if (node.ptr(i) >= records) {
          fail(ERROR_CORRUPT_INDEX);
        }
        below.push_back(node.ptr(i));
      }
    }
    expectedLevel = levelBelow;
    current = std::move(below);
  }
  for (std::uint32_t record = 0; record < records; ++record) {
    if (!reached[record]) {
      tree.unreached.push_back(record);
    }
  }
  return tree;
}

}  // namespace patentes
