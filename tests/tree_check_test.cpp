// The tree check's walk by levels in process: the levels it lists, the bound
// on the faults it names, the verdict that recovery asks for, and the walk of
// a wide tree, whose leaves' parents are checked in stretches at once.
#include "index/tree_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"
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

// A sound tree wide enough that its leaves' parents are checked in stretches
// on threads of their own, in a file large enough that its pass runs in
// parts: 8,400 leaves of 28 keys at records 1 to 8,400, in key order, under
// 280 parents of 30 children. Its keys are every other plate, wideKey(i) for
// i from 0, so that a key fits between any two of them.
constexpr std::uint32_t WIDE_LEAVES = 8400;
constexpr std::uint32_t WIDE_PARENTS = 280;
constexpr std::uint32_t WIDE_CHILDREN = WIDE_LEAVES / WIDE_PARENTS;

PlateKey wideKey(std::uint32_t i) {
  return PlateKey::fromText(plateKey(2 * i));
}

std::vector<Node> wideTree() {
  return testing::buildTree(
      WIDE_LEAVES * 28, [](std::uint32_t i) { return plateKey(2 * i); }, 28, WIDE_CHILDREN - 1);
}

// The record of the parent of leaf `leaf` (1 to WIDE_LEAVES) and its slot.
struct LeafPlace {
  std::uint32_t parent;
  std::size_t slot;
};

LeafPlace placeOf(const std::vector<Node>& nodes, std::uint32_t leaf) {
  for (std::uint32_t r = 1; r < nodes.size(); ++r) {
    if (nodes[r].level == 1) {
      for (std::size_t i = 0; i <= nodes[r].count; ++i) {
        if (nodes[r].ptrs[i] == leaf) {
          return {r, i};
        }
      }
    }
  }
  return {0, 0};
}

// The last leaf under the parent at which a split of the parents into
// `stretches` equal stretches starts the stretch `s`: its link crosses from
// one stretch into the next.
std::uint32_t leafBeforeStretch(unsigned stretches, unsigned s) {
  return WIDE_CHILDREN * (WIDE_PARENTS * s / stretches);
}

TreeCheck checkWide(const testing::TempFolder& dir, const std::vector<Node>& nodes,
                    const CheckRules& rules, TreeLevels* levels = nullptr) {
  const std::string path = dir.file("wide.idx");
  testing::writeIndexFile(path, nodes);
  IndexFile file;
  file.bind(path);
  file.open();
  const TreeShape shape = readTreeShape(file, ShapeDetail::KEYS);
  return checkTree(shape, file, rules, levels);
}

TEST(TreeCheck, ListsAWideSoundTreeAsItsParentsPlaceItsLeaves) {
  const testing::TempFolder dir("tree-check");
  const std::vector<Node> nodes = wideTree();
  TreeLevels levels;
  const TreeCheck check = checkWide(dir, nodes, rulesOf(TreeView::AS_STORED), &levels);
  ASSERT_TRUE(check.sound()) << check.violations.front().message;
  EXPECT_EQ(check.leaves, WIDE_LEAVES);
  EXPECT_EQ(check.keys, std::uint64_t{WIDE_LEAVES} * 28);
  ASSERT_EQ(levels.levels.size(), check.levels);
  const LevelList& parents = levels.levels[levels.levels.size() - 2];
  const LevelList& leaves = levels.levels.back();
  ASSERT_EQ(parents.size(), WIDE_PARENTS);
  ASSERT_EQ(leaves.size(), WIDE_LEAVES);
  for (std::uint32_t p = 0; p < leaves.size(); ++p) {
    EXPECT_EQ(leaves[p].record, p + 1);
    EXPECT_EQ(leaves[p].count, 28);
  }
  for (std::uint32_t j = 0; j < parents.size(); ++j) {
    EXPECT_EQ(levels.childrenBegin(levels.levels.size() - 2, j), WIDE_CHILDREN * j);
    EXPECT_EQ(levels.childrenEnd(levels.levels.size() - 2, j), WIDE_CHILDREN * (j + 1));
  }
  EXPECT_TRUE(checkWide(dir, nodes, rulesOf(TreeView::AS_RECOVERED)).sound());
}

// One fault put into the wide tree, and what the walk names of it.
struct WideFault {
  const char* what;
  std::function<void(std::vector<Node>&)> put;
  FaultKind kind;
  std::function<std::uint32_t(const std::vector<Node>&)> record;
};

TEST(TreeCheck, NamesEachFaultOfAWideTreeAsTheWalkNodeByNodeDoes) {
  std::vector<WideFault> faults;
  const auto wrongLink = [&](std::uint32_t leaf) {
    faults.push_back({"the link out of a leaf before a stretch",
                      [leaf](std::vector<Node>& n) { n[leaf].ptrs[0] = n[leaf].ptrs[0] + 1; },
                      FaultKind::WRONG_NEXT_LEAF,
                      [leaf](const std::vector<Node>&) { return leaf; }});
  };
  for (unsigned stretches = 2; stretches <= 4; ++stretches) {
    for (unsigned s = 1; s < stretches; ++s) {
      wrongLink(leafBeforeStretch(stretches, s));
    }
  }
  faults.push_back(
      {"a link out of the last leaf", [](std::vector<Node>& n) { n[WIDE_LEAVES].ptrs[0] = 1; },
       FaultKind::WRONG_NEXT_LEAF, [](const std::vector<Node>&) { return WIDE_LEAVES; }});
  faults.push_back({"a leaf below the fill", [](std::vector<Node>& n) { n[4000].count = 27; },
                    FaultKind::BELOW_FILL, [](const std::vector<Node>&) { return 4000u; }});
  faults.push_back({"a key above the leaf's bound",
                    [](std::vector<Node>& n) {
                      n[5000].keys[28] = wideKey(5000 * 28);  // the next leaf's first
                    },
                    FaultKind::KEY_OUT_OF_RANGE, [](const std::vector<Node>&) { return 5000u; }});
  faults.push_back({"a key that is not a plate",
                    [](std::vector<Node>& n) { n[6000].keys[3].chars[0] = 'a'; },
                    FaultKind::NOT_A_PLATE, [](const std::vector<Node>&) { return 6000u; }});
  faults.push_back({"a separator above its subtree's least key",
                    [](std::vector<Node>& n) {
                      n[7001].keys[1] = PlateKey::fromText(plateKey(2 * 7000 * 28 + 1));
                    },
                    FaultKind::SEPARATOR_NOT_LEAST,
                    [](const std::vector<Node>& n) { return placeOf(n, 7001).parent; }});
  faults.push_back(
      {"a leaf that two parents of different stretches reach",
       [](std::vector<Node>& n) {
         const LeafPlace late = placeOf(n, WIDE_LEAVES - 100);
         n[late.parent].ptrs[late.slot] = 100;
       },
       FaultKind::REACHED_TWICE,
       [](const std::vector<Node>& n) { return placeOf(n, WIDE_LEAVES - 99).parent; }});

  const testing::TempFolder dir("tree-check");
  for (const WideFault& fault : faults) {
    SCOPED_TRACE(fault.what);
    std::vector<Node> nodes = wideTree();
    fault.put(nodes);
    const std::uint32_t record = fault.record(nodes);
    const TreeCheck check = checkWide(dir, nodes, rulesOf(TreeView::AS_STORED));
    ASSERT_FALSE(check.violations.empty());
    EXPECT_EQ(check.faultsOf(fault.kind), 1u);
    const auto named = std::find_if(check.violations.begin(), check.violations.end(),
                                    [&](const TreeViolation& v) { return v.kind == fault.kind; });
    ASSERT_NE(named, check.violations.end());
    EXPECT_EQ(named->record, record) << named->message;
    const TreeCheck verdict =
        checkWide(dir, nodes, {TreeView::AS_RECOVERED, KeyRule::PLATE, FaultDetail::VERDICT});
    EXPECT_FALSE(verdict.sound());
  }
}

// An insertion stopped after it appended the right half of a leaf's split:
// a record at the end that no node reaches. Recovery cuts it off when the
// tree's leaves hold its keys, and only then.
TEST(TreeCheck, RecoveryOfAWideTreeCutsOffAnAppendedLeafWhoseKeysTheTreeHolds) {
  const testing::TempFolder dir("tree-check");
  for (const bool held : {true, false}) {
    SCOPED_TRACE(held ? "keys held" : "keys not held");
    std::vector<Node> nodes = wideTree();
    Node half = nodes[3000];
    if (!held) {
      half.keys[27] = PlateKey::fromText("ZZZ998");
      half.keys[28] = PlateKey::fromText("ZZZ999");
    }
    half.ptrs[0] = 0;
    nodes.push_back(half);
    const TreeCheck stored = checkWide(dir, nodes, rulesOf(TreeView::AS_STORED));
    EXPECT_EQ(stored.faultsOf(FaultKind::UNREACHED), 1u);
    const TreeCheck recovered = checkWide(dir, nodes, rulesOf(TreeView::AS_RECOVERED));
    EXPECT_EQ(recovered.sound(), held);
    EXPECT_EQ(recovered.plan.keptRecords, held ? nodes.size() - 1 : nodes.size());
  }
}

}  // namespace
}  // namespace patentes
