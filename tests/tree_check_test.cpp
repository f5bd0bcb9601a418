// The tree check's walk by levels in process: the levels it lists, the bound
// on the faults it names, and the verdict that recovery asks for.
#include "index/tree_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/support/tree_fixtures.h"

namespace patentes {
namespace {

using testing::MemoryIndex;
using testing::plateKey;
using testing::writeRecords;

// A tree of `depth` levels in which every internal node has two children and
// every leaf one key, numbered level by level from the root (node p of depth
// d at record 2^d - 1 + p), keys and separators as a sound tree has them:
// the one fault of each node but the root is its fill. With 14 levels it has
// 8,191 internal nodes, more than the shape keeps the branches of, so that
// the walk reads the branches of the last ones again.
std::vector<Node> binaryTree(unsigned depth) {
  const std::uint32_t leaves = 1u << (depth - 1);
  std::vector<Node> nodes((2u << (depth - 1)) - 1);
  for (unsigned d = 0; d < depth; ++d) {
    const std::uint32_t first = (1u << d) - 1;
    const std::uint32_t span = leaves >> d;  // the leaves below each node of depth d
    for (std::uint32_t p = 0; p < (1u << d); ++p) {
      Node& node = nodes[first + p];
      node.level = static_cast<std::uint8_t>(depth - 1 - d);
      node.count = 1;
      if (node.level == 0) {
        node.keys[1] = PlateKey::fromText(plateKey(p));
        node.ptrs[1] = 1;
        node.ptrs[0] = static_cast<NodeAddress>(p + 1 < leaves ? first + p + 1 : 0);
      } else {
        node.keys[1] = PlateKey::fromText(plateKey(p * span + span / 2));
        node.ptrs[0] = static_cast<NodeAddress>(2 * (first + p) + 1);
        node.ptrs[1] = static_cast<NodeAddress>(2 * (first + p) + 2);
      }
    }
  }
  return nodes;
}

TEST(TreeCheck, ListsEveryLevelOfADeepTreeAndNamesItsFaultsUpToTheBound) {
  constexpr unsigned DEPTH = 14;
  MemoryIndex index;
  const std::vector<Node> nodes = binaryTree(DEPTH);
  writeRecords(index, nodes);
  const TreeShape shape = readTreeShape(index.file, ShapeDetail::KEYS);
  TreeLevels levels;
  const TreeCheck check = checkTree(shape, index.file, rulesOf(TreeView::AS_STORED), &levels);

  const std::uint64_t underfilled = nodes.size() - 1;
  EXPECT_EQ(check.faults, underfilled);
  EXPECT_EQ(check.faultsOf(FaultKind::BELOW_FILL), underfilled);
  ASSERT_EQ(check.violations.size(), MAX_NAMED_FAULTS);
  EXPECT_EQ(check.violations.front().record, 1u);
  EXPECT_EQ(check.violations.front().message, "tiene 1 claves, menos que las 27 de un nodo así");
  EXPECT_EQ(check.levels, DEPTH);
  EXPECT_EQ(check.leaves, 1u << (DEPTH - 1));
  EXPECT_EQ(check.keys, 1u << (DEPTH - 1));

  ASSERT_EQ(levels.levels.size(), DEPTH);
  EXPECT_TRUE(levels.unreached.empty());
  for (std::size_t d = 0; d < DEPTH; ++d) {
    ASSERT_EQ(levels.levels[d].size(), 1u << d) << d;
    for (std::uint32_t p = 0; p < levels.levels[d].size(); ++p) {
      EXPECT_EQ(levels.levels[d][p].record, (1u << d) - 1 + p);
      if (d + 1 < DEPTH) {
        EXPECT_EQ(levels.childrenBegin(d, p), 2 * p);
        EXPECT_EQ(levels.childrenEnd(d, p), 2 * p + 2);
      }
    }
  }

  // Recovery's verdict: the first fault ends the walk, and no message is made.
  const TreeCheck verdict =
      checkTree(shape, index.file, {TreeView::AS_RECOVERED, KeyRule::SHORT, FaultDetail::VERDICT});
  EXPECT_EQ(verdict.faults, 1u);
  EXPECT_TRUE(verdict.violations.empty());
}

}  // namespace
}  // namespace patentes
