// Recovery at open on index files in memory: each repair on the smallest tree
// that shows it, the files that it must leave byte for byte as they are, and
// sound files, which it must not write at all.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "index/descent.h"
#include "index/insert.h"
#include "index/recovery.h"
#include "index/tree_check.h"
#include "tests/campaigns/campaign_support.h"
#include "tests/support/kill_switch_file_io.h"
#include "tests/support/tree_fixtures.h"

namespace patentes {
namespace {

using namespace testing;

constexpr std::size_t LEFT_HALF = SPLIT_KEY - 1;  // the keys that a split's left half keeps

// Three levels at the least fill but for the level-1 nodes, which hold 28
// keys, as the left half of a split does: 4 level-1 nodes of 29 leaves of 28
// keys, the even plate keys.
std::vector<Node> threeLevelTree() {
  return buildTree(
      4 * 29 * 28, [](std::uint32_t i) { return plateKey(2 * i); }, 28, 28);
}

// The child at `slot` of record `parent`.
NodeAddress child(const std::vector<Node>& nodes, NodeAddress parent, std::size_t slot) {
  return nodes[parent].ptrs[slot];
}

// Makes leaf `left` the stale left half of a split whose right half is the
// leaf `right` that follows it: its old, full content, with the keys of
// `right` from slot 29 up and the link that `right` took over.
void makeStaleLeaf(std::vector<Node>& nodes, NodeAddress left, NodeAddress right) {
  Node& stale = nodes[left];
  const Node& half = nodes[right];
  for (std::size_t i = 1; i <= MAX_KEYS - LEFT_HALF; ++i) {
    stale.keys[LEFT_HALF + i] = half.keys[i];
    stale.ptrs[LEFT_HALF + i] = half.ptrs[i];
  }
  stale.count = MAX_KEYS;
  stale.ptrs[0] = half.ptrs[0];
}

MemoryFileIo::Bytes bytesOf(const std::vector<Node>& nodes) {
  return recordBytes(nodes);
}

struct RepairCase {
  const char* what;
  std::function<MemoryFileIo::Bytes(std::vector<Node>&)> damage;  // from the sound tree
  std::size_t rewrites;                                           // records that recovery rewrites
  std::uint32_t cutRecords;  // records that it cuts off the end
  std::function<void(const std::vector<Node>& before, const std::vector<Node>& after)> expect;
};

TEST(Recovery, EachRepairLeavesTheTreeAsTheInsertionWouldHaveLeftIt) {
  const std::vector<Node> sound = threeLevelTree();
  const NodeAddress firstParent = sound[0].ptrs[0];
  const NodeAddress secondParent = sound[0].ptrs[1];
  const std::size_t lastSlot = sound[firstParent].count;

  const RepairCase cases[] = {
      {"a stale leaf is cut to its keys below the bound and relinked to its right half",
       [&](std::vector<Node>& n) {
         makeStaleLeaf(n, child(n, firstParent, 3), child(n, firstParent, 4));
         return bytesOf(n);
       },
       1, 0,
       [&](const std::vector<Node>& before, const std::vector<Node>& after) {
         const NodeAddress stale = child(before, firstParent, 3);
         EXPECT_EQ(after[stale].count, LEFT_HALF);
         EXPECT_EQ(after[stale].ptrs[0], child(before, firstParent, 4));
       }},
      {"a stale leaf that is the last child of its parent is relinked to the first child of the "
       "next parent",
       [&](std::vector<Node>& n) {
         makeStaleLeaf(n, child(n, firstParent, lastSlot), child(n, secondParent, 0));
         return bytesOf(n);
       },
       1, 0,
       [&](const std::vector<Node>& before, const std::vector<Node>& after) {
         const NodeAddress stale = child(before, firstParent, lastSlot);
         EXPECT_EQ(after[stale].count, LEFT_HALF);
         EXPECT_EQ(after[stale].ptrs[0], child(before, secondParent, 0));
       }},
      {"a stale internal node is cut to its separators below the bound",
       [&](std::vector<Node>& n) {
         Node& stale = n[firstParent];
         const Node& right = n[secondParent];
         stale.keys[SPLIT_KEY] = n[0].keys[1];
         stale.ptrs[SPLIT_KEY] = right.ptrs[0];
         for (std::size_t i = 1; i <= MAX_KEYS - SPLIT_KEY; ++i) {
           stale.keys[SPLIT_KEY + i] = right.keys[i];
           stale.ptrs[SPLIT_KEY + i] = right.ptrs[i];
         }
         stale.count = MAX_KEYS;
         return bytesOf(n);
       },
       1, 0,
       [&](const std::vector<Node>&, const std::vector<Node>& after) {
         EXPECT_EQ(after[firstParent].count, LEFT_HALF);
       }},
      {"appended records that no node reaches are cut off, the stopped key with them",
       [&](std::vector<Node>& n) {
         Node right = n[child(n, firstParent, 2)];
         right.keys[3] = PlateKey::fromText(plateKey(2 * (2 * 28 + 2) + 1));  // held nowhere
         n.push_back(right);
         n.push_back(n[firstParent]);
         return bytesOf(n);
       },
       0, 2, [](const std::vector<Node>&, const std::vector<Node>&) {}},
      {"the path's full child below a stale half takes its unreached right half",
       [&](std::vector<Node>& n) {
         // A real insertion, killed after the root took the right half of its
         // child: that child keeps its old content, and its own child on the
         // path has split into a right half that no node reaches.
         KillableIndex index;
         index.bytes() = bytesOf(buildTree(
             3 * 57 * 56, [](std::uint32_t i) { return plateKey(2 * i); }, 56, 56));
         index.io.killAtChange(4);
         EXPECT_THROW(insertKey(plateKey(2 * (57 * 56 + 10 * 56 + 10) + 1), 7, index.file), Killed);
         MemoryIndex copy;
         copy.bytes() = index.bytes();
         n = readRecords(copy);
         return index.bytes();
       },
       2, 0,
       [&](const std::vector<Node>& before, const std::vector<Node>& after) {
         const NodeAddress parent = before[0].ptrs[1];
         EXPECT_EQ(after[parent].count, LEFT_HALF + 1) << "the cut parent and the adopted half";
         EXPECT_EQ(after[child(after, parent, 10)].count, LEFT_HALF);
       }},
  };
  for (const RepairCase& c : cases) {
    std::vector<Node> nodes = sound;
    const MemoryFileIo::Bytes damaged = c.damage(nodes);
    const std::vector<Node> before = nodes;
    KillableIndex index;
    index.bytes() = damaged;
    const std::vector<std::string> keysBefore = chainKeys(index.file);
    ASSERT_FALSE(checkTree(index.file).sound()) << c.what;

    const TreeCheck plan = checkTree(index.file, TreeView::AS_RECOVERED);
    ASSERT_TRUE(plan.sound()) << c.what << ": " << plan.violations.front().message;
    EXPECT_EQ(plan.plan.rewrites.size(), c.rewrites) << c.what;
    EXPECT_EQ(plan.records - plan.plan.keptRecords, c.cutRecords) << c.what;
    ASSERT_EQ(recoverIndex(index.file), RecoveryResult::REPAIRED) << c.what;
    const TreeCheck after = checkTree(index.file);
    ASSERT_TRUE(after.sound()) << c.what << ": " << after.violations.front().message;
    EXPECT_EQ(index.bytes().size(), damaged.size() - c.cutRecords * NODE_SIZE) << c.what;
    MemoryIndex reread;
    reread.bytes() = index.bytes();
    c.expect(before, readRecords(reread));
    for (const std::string& key : keysBefore) {
      if (findKey(reread.file, key) < 0) {
        ADD_FAILURE() << c.what << ": " << key << " is lost";
        break;
      }
    }
    EXPECT_EQ(chainKeys(index.file).size(), after.keys) << c.what;
    EXPECT_EQ(recoverIndex(index.file), RecoveryResult::SOUND) << c.what;
  }
}

struct DeclinedCase {
  const char* what;
  std::function<void(std::vector<Node>&)> damage;  // of the sound tree
  std::size_t extraBytes = 0;
};

TEST(Recovery, LeavesADamagedFileByteForByteAsItIs) {
  const std::vector<Node> sound = threeLevelTree();
  const NodeAddress firstParent = sound[0].ptrs[0];
  const auto staleLeaf = [firstParent](std::vector<Node>& n) {
    makeStaleLeaf(n, child(n, firstParent, 3), child(n, firstParent, 4));
  };
  const DeclinedCase cases[] = {
      {"a stale leaf drops a key that its right half does not hold",
       [&](std::vector<Node>& n) {
         staleLeaf(n);
         n[child(n, firstParent, 3)].keys[40] = PlateKey::fromText(plateKey(2 * (4 * 28 + 11) + 1));
       }},
      {"a stale leaf, and a key out of order elsewhere",
       [&](std::vector<Node>& n) {
         staleLeaf(n);
         std::swap(n[child(n, firstParent, 9)].keys[3], n[child(n, firstParent, 9)].keys[4]);
       }},
      {"a key out of order",
       [&](std::vector<Node>& n) {
         std::swap(n[child(n, firstParent, 9)].keys[3], n[child(n, firstParent, 9)].keys[4]);
       }},
      {"a stale leaf in a file with a partial last record", staleLeaf, 100},
      {"records at the end hold two keys that no leaf holds",
       [&](std::vector<Node>& n) {
         Node extra = n[child(n, firstParent, 2)];
         extra.keys[3] = PlateKey::fromText(plateKey(2 * (2 * 28 + 2) + 1));
         extra.keys[4] = PlateKey::fromText(plateKey(2 * (2 * 28 + 3) + 1));
         n.push_back(extra);
       }},
      {"more records at the end than one insertion appends",
       [&](std::vector<Node>& n) {
         for (int i = 0; i < 5; ++i) {
           n.push_back(n[child(n, firstParent, 2)]);
         }
       }},
      {"a record that no node reaches before one that a node reaches",
       [&](std::vector<Node>& n) {
         const NodeAddress moved = child(n, firstParent, 5);
         n.push_back(n[moved]);
         n[firstParent].ptrs[5] = static_cast<NodeAddress>(n.size() - 1);
         n[child(n, firstParent, 4)].ptrs[0] = static_cast<NodeAddress>(n.size() - 1);
       }},
      {"a stale leaf whose bound is not its key at the split slot",
       [&](std::vector<Node>& n) {
         staleLeaf(n);
         n[child(n, firstParent, 3)].count = MAX_KEYS - 1;
       }},
  };
  for (const DeclinedCase& c : cases) {
    std::vector<Node> nodes = sound;
    c.damage(nodes);
    KillableIndex index;
    index.bytes() = bytesOf(nodes);
    index.bytes().resize(index.bytes().size() + c.extraBytes);
    const MemoryFileIo::Bytes damaged = index.bytes();
    EXPECT_EQ(recoverIndex(index.file), RecoveryResult::DECLINED) << c.what;
    EXPECT_EQ(index.io.changes(), 0u) << c.what;
    EXPECT_TRUE(index.bytes() == damaged) << c.what;
  }
}

// A file crafted so that recovery's plan looks sound but would lose a key that
// a search finds: a real insertion into four levels, killed before the
// left half on level 2 was rewritten, so that its full child on the path
// takes its unreached right half. That child's own pointer at slot 40, which
// the adoption drops, is turned to a copy of its leaf appended at the end,
// holding one key that no other leaf holds. A search finds that key through
// the dropped pointer; cutting the copy off as an unreached tail would lose
// it, so recovery must leave the file as it is.
TEST(Recovery, NeverCutsOffARecordThatASearchReachesThroughADroppedChild) {
  constexpr std::uint32_t CHILDREN = MAX_KEYS + 1;
  KillableIndex index;
  index.bytes() = bytesOf(buildTree(
      2 * CHILDREN * CHILDREN * MAX_KEYS, [](std::uint32_t i) { return plateKey(2 * i); }, MAX_KEYS,
      MAX_KEYS));
  const std::uint32_t leaf = CHILDREN * CHILDREN + 10 * CHILDREN + 10;
  const PlateKey stopped = PlateKey::fromText(plateKey(2 * (leaf * MAX_KEYS + 10) + 1));
  index.io.killAtChange(5);
  EXPECT_THROW(insertKey(stopped.text(), 7, index.file), Killed);
  index.io.killAtChange(0);
  ASSERT_TRUE(checkTree(index.file, TreeView::AS_RECOVERED).sound());

  MemoryIndex copy;
  copy.bytes() = index.bytes();
  std::vector<Node> nodes = readRecords(copy);
  const SearchPath path = searchFromRoot(copy.file, stopped);
  ASSERT_EQ(path.depth, 4u);
  const NodeAddress full = path.steps[2].record;  // level 1, old content, adopts
  ASSERT_EQ(nodes[full].count, MAX_KEYS);
  Node extra = nodes[nodes[full].ptrs[40]];
  const PlateKey onlyHere = PlateKey::fromText(plateKey(2 * ((leaf + 30) * MAX_KEYS + 4) + 1));
  ASSERT_TRUE(keyBelow(extra.keys[5], onlyHere) && keyBelow(onlyHere, extra.keys[6]));
  extra.keys[5] = onlyHere;
  nodes[full].ptrs[40] = static_cast<NodeAddress>(nodes.size());
  nodes.push_back(extra);
  index.bytes() = bytesOf(nodes);
  const MemoryFileIo::Bytes crafted = index.bytes();
  ASSERT_EQ(searchFromRoot(index.file, onlyHere).end, SearchEnd::FOUND);

  const unsigned changesBefore = index.io.changes();
  EXPECT_EQ(recoverIndex(index.file), RecoveryResult::DECLINED);
  EXPECT_EQ(index.io.changes(), changesBefore);
  EXPECT_TRUE(index.bytes() == crafted);
  EXPECT_EQ(searchFromRoot(index.file, onlyHere).end, SearchEnd::FOUND);
}

TEST(Recovery, NeverWritesASoundFile) {
  const std::vector<std::vector<Node>> trees = {
      {},
      {leafOf({plateKey(1)})},
      buildTree(3 * 28, plateKey, 28, 27),
      threeLevelTree(),
      buildTree(57 * 57 * 56, plateKey, 56, 56),
  };
  for (const auto& tree : trees) {
    KillableIndex index;
    index.bytes() = bytesOf(tree);
    ASSERT_TRUE(checkTree(index.file).sound());
    EXPECT_EQ(recoverIndex(index.file), RecoveryResult::SOUND) << tree.size() << " records";
    EXPECT_EQ(index.io.changes(), 0u) << tree.size() << " records";
  }
}

// The program itself, opened on a file that an older run left with a stale
// leaf which has since become the last child of its parent (the parent split
// between that leaf and its right half): the open sets it right, the report
// counts every key, and G goes on. A damaged file goes through an open and
// the report byte for byte as it was.
TEST(Recovery, TheProgramSetsTheIndexRightWhenItOpensIt) {
  const TempFolder folder("recovery-open");
  const std::string path = folder.file("index.idx");
  std::vector<Node> nodes = threeLevelTree();
  const NodeAddress firstParent = nodes[0].ptrs[0];
  const NodeAddress secondParent = nodes[0].ptrs[1];
  makeStaleLeaf(nodes, child(nodes, firstParent, nodes[firstParent].count),
                child(nodes, secondParent, 0));
  writeFileBytes(path, bytesOf(nodes));
  EXPECT_EQ(runVerifier(path).exitCode, 3);

  const RunOutcome reopened = runProgram(path + "\nR\n\nT\n");
  ASSERT_EQ(reopened.exitCode, 0) << reopened.output;
  EXPECT_NE(reopened.output.find("Cantidad de claves: " + std::to_string(4 * 29 * 28) + "\n"),
            std::string::npos)
      << reopened.output;
  EXPECT_EQ(runVerifier(path).exitCode, 0);
  ASSERT_EQ(runProgram(path + "\nG\n1000\nT\n").exitCode, 0);
  const RunOutcome after = runVerifier(path);
  EXPECT_EQ(after.exitCode, 0) << after.output;
  EXPECT_NE(after.output.find(std::to_string(4 * 29 * 28 + 1000) + " claves"), std::string::npos)
      << after.output;

  nodes = threeLevelTree();
  makeStaleLeaf(nodes, child(nodes, firstParent, 3), child(nodes, firstParent, 4));
  std::swap(nodes[child(nodes, firstParent, 9)].keys[3],
            nodes[child(nodes, firstParent, 9)].keys[4]);
  writeFileBytes(path, bytesOf(nodes));
  EXPECT_EQ(runProgram(path + "\nR\n\nT\n").exitCode, 0);
  EXPECT_TRUE(readFileBytes(path) == bytesOf(nodes));
}

}  // namespace
}  // namespace patentes
