// An insertion told step by step: the observer hears each step as insertKey
// makes it, with the nodes that the file then holds, and an insertion with an
// observer leaves the file byte for byte as one without.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "index/insert.h"
#include "index/insert_observer.h"
#include "index/tree_check.h"
#include "tests/support/tree_fixtures.h"

namespace patentes {
namespace {

using testing::leafOf;
using testing::MemoryIndex;
using testing::plateKey;
using testing::plateKeys;
using testing::readRecords;
using testing::writeRecords;

// Each step as a line, and the nodes that the steps gave.
struct RecordingObserver final : InsertObserver {
  void visited(std::size_t depth, NodeAddress record, const NodeView& node,
               const KeyPlace& place) override {
    steps.push_back("visited " + std::to_string(depth) + " r" + std::to_string(record) + " level " +
                    std::to_string(node.level()) + " slot " + std::to_string(place.slot) +
                    (place.equal ? " equal" : ""));
  }
  void duplicate(std::size_t depth) override {
    steps.push_back("duplicate " + std::to_string(depth));
  }
  void placed(std::size_t depth, NodeAddress record, const Node& node, std::size_t slot) override {
    steps.push_back("placed " + std::to_string(depth) + " r" + std::to_string(record) + " slot " +
                    std::to_string(slot));
    changed.emplace_back(record, node);
  }
  void split(std::size_t depth, NodeAddress record, const Node& left, const Node& right,
             std::uint32_t rightRecord, bool wentRight, const PlateKey& separator) override {
    steps.push_back("split " + std::to_string(depth) + " r" + std::to_string(record) + " " +
                    std::to_string(left.count) + "+" + std::to_string(right.count) + " r" +
                    std::to_string(rightRecord) + (wentRight ? " right " : " left ") +
                    std::string(separator.text()));
    changed.emplace_back(record, left);
    changed.emplace_back(rightRecord, right);
  }
  void rootGrew(std::uint32_t copyRecord, const Node& root) override {
    steps.push_back("root r" + std::to_string(copyRecord));
    rootCopy = copyRecord;
    changed.emplace_back(0, root);
  }
  void full() override { steps.push_back("full"); }

  std::vector<std::string> steps;
  std::vector<std::pair<std::uint32_t, Node>> changed;  // record, content the step gave
  std::uint32_t rootCopy = 0;
};

bool sameNode(const Node& a, const Node& b) {
  NodeRecord ra{}, rb{};
  encodeNode(a, ra);
  encodeNode(b, rb);
  return ra == rb;
}

// Inserts `key` into a copy of `tree` with and without an observer, and
// checks that both leave the same bytes, a sound tree with the key, and that
// every node a step gave is what its record holds after (a split's left half
// of the root at the root's copy). Returns the steps.
std::vector<std::string> observe(const std::vector<Node>& tree, const std::string& key) {
  MemoryIndex plain;
  writeRecords(plain, tree);
  const InsertResult expected = insertKey(key, 7, plain.file);

  MemoryIndex seen;
  writeRecords(seen, tree);
  RecordingObserver observer;
  EXPECT_EQ(insertKey(key, 7, seen.file, &observer), expected);
  EXPECT_TRUE(seen.bytes() == plain.bytes()) << "the observer changed what is written";

  if (expected == INSERT_FULL) {
    return observer.steps;  // nothing written: the steps told are dropped
  }
  const std::vector<Node> after = readRecords(seen);
  for (const auto& [record, node] : observer.changed) {
    const std::uint32_t at =
        record == 0 && observer.rootCopy != 0 && &node != &observer.changed.back().second
            ? observer.rootCopy
            : record;
    EXPECT_LT(at, after.size());
    if (at < after.size()) {
      EXPECT_TRUE(sameNode(after[at], node)) << "record " << at;
    }
  }
  const TreeCheck check = checkTree(seen.file);
  EXPECT_TRUE(check.sound()) << (check.sound() ? "" : check.violations.front().message);
  EXPECT_EQ(testing::findKey(seen.file, key) >= 0, expected != INSERT_FULL);
  return observer.steps;
}

// A full leaf root of the keys 10, 20, ..., 560 (in plateKey numbering);
// keys[29] is plateKey(290).
std::vector<Node> fullLeafRoot() {
  return {leafOf(plateKeys(10, MAX_KEYS, 10))};
}

// A tree of `keys` keys 2, 4, 6, ... (in plateKey numbering) in full nodes:
// leaves of 56 keys, internal nodes of 56 separators.
std::vector<Node> fullNodes(std::uint32_t keys) {
  return testing::buildTree(
      keys, [](std::uint32_t i) { return plateKey(i * 2 + 2); }, MAX_KEYS, MAX_KEYS);
}

TEST(InsertObserver, ALeafWithRoomTakesThePairAtItsSlot) {
  EXPECT_EQ(observe({leafOf(plateKeys(10, 3, 10))}, plateKey(15)),
            (std::vector<std::string>{"visited 0 r0 level 0 slot 2", "placed 0 r0 slot 2"}));
  EXPECT_EQ(observe({leafOf(plateKeys(10, 3, 10))}, plateKey(99)),
            (std::vector<std::string>{"visited 0 r0 level 0 slot 3", "placed 0 r0 slot 4"}));
}

// A root leaf that splits: the key goes left below keys[29] and right from
// it on; 28 keys stay (29 with a key that goes left), the rest move to record
// 1, keys[29] goes up, and the old root's left half moves to record 2.
TEST(InsertObserver, ARootLeafSplitsWithTheKeyGoingLeftOrRight) {
  EXPECT_EQ(observe(fullLeafRoot(), plateKey(15)),
            (std::vector<std::string>{"visited 0 r0 level 0 slot 2",
                                      "split 0 r0 29+28 r1 left " + plateKey(290), "root r2"}));
  EXPECT_EQ(observe(fullLeafRoot(), plateKey(295)),
            (std::vector<std::string>{"visited 0 r0 level 0 slot 30",
                                      "split 0 r0 28+29 r1 right " + plateKey(290), "root r2"}));
}

// On three levels of full nodes, a key below every other: the leftmost leaf
// splits, then its parent; under a root with room the root takes the
// separator, and under a full root the root splits too and the tree grows a
// level. Each separator is keys[29] of the node that splits.
TEST(InsertObserver, AnInternalSplitAndARootSplitAtThreeLevels) {
  for (const bool rootFull : {false, true}) {
    SCOPED_TRACE(rootFull ? "full root" : "root with room");
    const std::uint32_t leaves = (MAX_KEYS + 1) * (rootFull ? MAX_KEYS + 1 : 2);
    const std::vector<Node> tree = fullNodes(leaves * MAX_KEYS);
    const std::string added = std::to_string(tree.size());
    const std::string parent = std::to_string(tree[0].ptrs[0]);
    const std::string leaf = std::to_string(tree[tree[0].ptrs[0]].ptrs[0]);
    std::vector<std::string> expected = {
        "visited 0 r0 level 2 slot 1", "visited 1 r" + parent + " level 1 slot 1",
        "visited 2 r" + leaf + " level 0 slot 1",
        "split 2 r" + leaf + " 29+28 r" + added + " left " + plateKey(58),
        "split 1 r" + parent + " 29+27 r" + std::to_string(tree.size() + 1) + " left " +
            plateKey(29 * MAX_KEYS * 2 + 2)};
    if (rootFull) {
      expected.push_back("split 0 r0 29+27 r" + std::to_string(tree.size() + 2) + " left " +
                         plateKey(29 * (MAX_KEYS + 1) * MAX_KEYS * 2 + 2));
      expected.push_back("root r" + std::to_string(tree.size() + 3));
    } else {
      expected.push_back("placed 0 r0 slot 1");
    }
    EXPECT_EQ(observe(tree, plateKey(1)), expected);
  }
}

TEST(InsertObserver, ADuplicateAndAFullFileChangeNothing) {
  EXPECT_EQ(observe({leafOf(plateKeys(10, 3, 10))}, plateKey(20)),
            (std::vector<std::string>{"visited 0 r0 level 0 slot 2 equal", "duplicate 0"}));
  // With 65,535 records the leaf's split takes the last record number and
  // the root's copy finds none.
  std::vector<Node> full = fullLeafRoot();
  full.resize(MAX_RECORDS - 1);
  EXPECT_EQ(observe(full, plateKey(15)),
            (std::vector<std::string>{"visited 0 r0 level 0 slot 2",
                                      "split 0 r0 29+28 r65535 left " + plateKey(290), "full"}));
}

}  // namespace
}  // namespace patentes
