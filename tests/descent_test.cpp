/*
 * Tests the way down the index tree, from reading the fields of one record, through placing a key
 * in a node and judging whether a node could have been written here, to searching from the root
 * and walking the chain of leaves. Nodes are built as values, changed where a case needs a
 * malformed one, and then encoded into records that the code under test reads. Key placement is
 * compared with a plain scan while the keys ascend, and held only to slot bounds when the record
 * is random bytes. Searches and walks run on an index in memory, where a damaged tree has to end
 * in a stated result or error code.
 */
#include "index/descent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "runtime/run_error.h"
#include "tests/support/test_helpers.h"
#include "tests/support/tree_fixtures.h"

namespace patentes {
namespace {

using testing::errorOf;
using testing::internalNode;
using testing::leafNode;
using testing::MemoryIndex;
using testing::recordOf;
using testing::writeRecords;

// A leaf of the keys AAA010, AAA020, ..., `count` of them, whose record says
// `storedCount`.
Node leafWithCount(std::size_t count, std::uint8_t storedCount) {
  Node node;
  for (std::size_t i = 1; i <= count; ++i) {
    // Adding 1000 and dropping the first digit pads the number to three digits: i = 1 gives 1010
    // and so AAA010, i = 56 gives 1560 and so AAA560. The fixed width keeps the keys ascending as
    // text.
    node.keys[i] = PlateKey::fromText("AAA" + std::to_string(1000 + 10 * i).substr(1));
    node.ptrs[i] = static_cast<std::uint16_t>(1000 + i);
  }
  // The stored count is independent of the keys filled in, so a record can claim 0 or 255 slots
  // while holding real keys.
  node.count = storedCount;
  return node;
}

TEST(NodeView, ReadsTheFieldsAsDecodeNodeDoes) {
  Node node = internalNode(3, 0x1234, {{"ABC123", 0xBEEF}, {"XY", 7}});
  // Slot 56 lies far past the count of 2. The view has to read it all the same, since it reads by
  // position and leaves the count to its callers.
  node.keys[56] = PlateKey::fromText("ZZZ999");
  node.ptrs[56] = 0xFF01;
  const NodeRecord record = recordOf(node);
  const NodeView view(record);
  EXPECT_EQ(view.level(), 3);
  EXPECT_EQ(view.count(), 2);
  // The two bytes of 0x1234 differ, so a pointer read in the wrong byte order would show up here.
  EXPECT_EQ(view.ptr(0), 0x1234);
  EXPECT_EQ(view.ptr(1), 0xBEEF);
  EXPECT_EQ(view.ptr(56), 0xFF01);
  EXPECT_EQ(view.key(2).text(), "XY");
  EXPECT_EQ(view.key(56).text(), "ZZZ999");
  EXPECT_EQ(view.keyLength(2), 2);
  EXPECT_EQ(view.compareKey(1, PlateKey::fromText("ABC123")), 0);
  EXPECT_LT(view.compareKey(2, PlateKey::fromText("XYZ")), 0);  // a prefix is below
  EXPECT_GT(view.compareKey(1, PlateKey::fromText("ABC")), 0);
}

struct PlaceCase {
  const char* what;
  std::size_t keys;          // keys AAA010, AAA020, ... in the record
  std::uint8_t storedCount;  // the count the record says
  const char* key;
  // The first slot whose key is not below the key searched, or the last slot in use when every key
  // is below it.
  std::size_t slot;
  bool equal;
  // The pointer to follow downwards: the search slot itself when its key is equal or below, else
  // the slot before. AAA025 stops at slot 3 (AAA030), which is above it, so the child is 2; AAA099
  // stops at slot 5 (AAA050), which is below it, so the child is 5.
  std::size_t child;
};

TEST(PlaceKey, TheSearchSlotAndTheChildSlotStayInsideTheSlotsInUse) {
  const PlaceCase cases[] = {
      {"below every key", 5, 5, "AAA000", 1, false, 0},
      {"equal to the first", 5, 5, "AAA010", 1, true, 1},
      {"between two keys", 5, 5, "AAA025", 3, false, 2},
      {"equal to a middle key", 5, 5, "AAA030", 3, true, 3},
      {"equal to the last", 5, 5, "AAA050", 5, true, 5},
      {"above every key", 5, 5, "AAA099", 5, false, 5},
      {"a count of 0 looks at slot 1 only", 5, 0, "AAA099", 1, false, 1},
      {"a count of 57 stops at slot 56", 56, 57, "ZZZ999", 56, false, 56},
      {"a count of 255 stops at slot 56", 56, 255, "ZZZ999", 56, false, 56},
      {"a count of 255, below every key", 56, 255, "AAA000", 1, false, 0},
  };
  for (const auto& c : cases) {
    const NodeRecord record = recordOf(leafWithCount(c.keys, c.storedCount));
    const KeyPlace place = placeKey(NodeView(record), PlateKey::fromText(c.key));
    EXPECT_EQ(place.slot, c.slot) << c.what;
    EXPECT_EQ(place.equal, c.equal) << c.what;
    EXPECT_EQ(place.child, c.child) << c.what;
  }
}

// The search slot as the rule states it: the first of slots 1 to
// slotsInUse() - 1 whose key is not below the key, else the last in use.
std::size_t scannedSlot(const NodeView& node, const PlateKey& key) {
  // Starts at 1 because slot 0 has a pointer but no key. The bound is strict, so with 5 slots in
  // use the scan rests on slot 5 without comparing it, and with none in use it stays at slot 1.
  std::size_t s = 1;
  while (s < node.slotsInUse() && node.compareKey(s, key) < 0) {
    ++s;
  }
  return s;
}

// Keys of every length from 0 to 6 over the bytes 0x00, 0x41 and 0xFF, in key
// order: prefixes, equal leading bytes and the highest byte side by side.
std::vector<PlateKey> keysOfEveryLength() {
  std::vector<PlateKey> keys;
  // Holds the keys of the length last completed, beginning with the single empty key. Each round
  // makes three longer keys from each of them, so the lengths 0 to 6 give 1 + 3 + 9 + 27 + 81 +
  // 243 + 729 = 1093 keys.
  std::vector<PlateKey> shorter{PlateKey{}};
  for (std::size_t length = 1; length <= PLATE_KEY_LENGTH; ++length) {
    std::vector<PlateKey> longer;
    for (const PlateKey& k : shorter) {
      for (const int byte : {0x00, 0x41, 0xFF}) {
        PlateKey next = k;
        next.chars[length - 1] = static_cast<std::uint8_t>(byte);
        next.length = static_cast<std::uint8_t>(length);
        longer.push_back(next);
      }
    }
    // Stores the previous length before it is replaced. The last length is therefore still waiting
    // when the loop ends, and is added after it.
    keys.insert(keys.end(), shorter.begin(), shorter.end());
    shorter = std::move(longer);
  }
  keys.insert(keys.end(), shorter.begin(), shorter.end());
  // The keys were gathered length by length, which is not key order: a short 0xFF comes above a
  // longer key that starts with 0x00. The windows taken from this list rely on ascending keys.
  std::sort(keys.begin(), keys.end(), keyBelow);
  return keys;
}

TEST(PlaceKey, FindsTheSlotOfTheScanInEveryNodeWhoseKeysAscend) {
  const std::vector<PlateKey> all = keysOfEveryLength();
  // Nodes of every count from 0 to 56 (and 57 and 255, which read 56 slots)
  // holding every other key of a window of `all`, probed with every key of it:
  // each stored key, each key between two stored ones, and the keys outside.
  for (const std::size_t count : {0, 1, 2, 3, 4, 7, 28, 29, 55, 56, 57, 255}) {
    // A window spans 113 keys, so with 1093 keys the starts run 0, 97, ... 970. The step of 97 is
    // odd, which lets the stored and the skipped keys swap places from one window to the next.
    for (std::size_t first = 0; first + 2 * MAX_KEYS + 1 < all.size(); first += 97) {
      Node node;
      for (std::size_t i = 1; i <= MAX_KEYS; ++i) {
        // Stores the odd offsets 1, 3, ... 111 of the window. The even offsets stay out of the
        // node: 0 is below every stored key, 112 above every one, and the rest fall between two
        // neighbours.
        node.keys[i] = all[first + 2 * i - 1];
      }
      // All 56 keys are filled in whatever the count, so a search that ran past the slots in use
      // would find plausible keys there and give a slot other than the scan's.
      node.count = static_cast<std::uint8_t>(count);
      const NodeRecord record = recordOf(node);
      const NodeView view(record);
      for (std::size_t k = first; k <= first + 2 * MAX_KEYS; ++k) {
        const KeyPlace place = placeKey(view, all[k]);
        ASSERT_EQ(place.slot, scannedSlot(view, all[k])) << count << " " << first << " " << k;
        EXPECT_EQ(place.equal, view.compareKey(place.slot, all[k]) == 0);
      }
    }
  }
}

TEST(PlaceKey, AnyRecordGivesASlotInUse) {
  // Records of other origin: keys in no order, any lengths, any count. The
  // slot found may differ from the scan's, but it and the child slot stay
  // within the slots in use (the view asserts each slot it reads).
  std::mt19937 random(2026);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int trial = 0; trial < 3000; ++trial) {
    NodeRecord record;
    for (auto& b : record) {
      b = static_cast<std::uint8_t>(byte(random));
    }
    const NodeView view(record);
    PlateKey key;
    // Lengths run from 0 to 7, which includes one more than the six bytes that a key holds.
    key.length = static_cast<std::uint8_t>(byte(random) % 8);
    for (auto& c : key.chars) {
      c = static_cast<std::uint8_t>(byte(random));
    }
    const KeyPlace place = placeKey(view, key);
    // A count of 0 leaves no slot in use, yet the search still looks at slot 1, so the upper bound
    // is never less than 1.
    const std::size_t last = view.slotsInUse() > 1 ? view.slotsInUse() : 1;
    ASSERT_GE(place.slot, 1u);
    ASSERT_LE(place.slot, last);
    ASSERT_LE(place.child, place.slot);
    // Together with the line before, this pins the child to the search slot or the one just below
    // it. Adding on the left avoids subtracting from an unsigned slot.
    ASSERT_GE(place.child + 1, place.slot);
    EXPECT_EQ(place.equal, view.compareKey(place.slot, key) == 0);
  }
}

TEST(NodeCheck, AcceptsWhatThisProgramWritesAndNothingElse) {
  struct Case {
    const char* what;
    std::uint8_t level;
    std::uint8_t count;
    std::size_t slot;  // the key whose length is `keyLength`; key 1 has length 3
    std::uint8_t keyLength;
    // Either the exact level the parent calls for, or ROOT_LEVEL, which accepts a range: level 7
    // passes and level 8 does not.
    int expectedLevel;
    bool written;
  };
  const Case cases[] = {
      {"a leaf where a leaf belongs", 0, 2, 2, 6, 0, true},
      {"a root of level 7", 7, 2, 2, 6, ROOT_LEVEL, true},
      {"a root of level 8", 8, 2, 2, 6, ROOT_LEVEL, false},
      {"a leaf where level 1 belongs", 0, 2, 2, 6, 1, false},
      {"a count of 0", 0, 0, 2, 6, 0, false},
      {"a count of 56", 0, 56, 2, 6, 0, true},
      {"a count of 57", 0, 57, 2, 6, 0, false},
      {"a key of length 7", 0, 2, 2, 7, 0, false},
      {"a key of length 7 past the count", 0, 1, 2, 7, 0, true},
      {"lengths 3 and 4, each of which fits", 0, 2, 2, 4, 0, true},
      {"lengths 3 and 0", 0, 2, 2, 0, 0, true},
      {"a key of length 8", 0, 2, 2, 8, 0, false},
      {"a key of length 255", 0, 2, 2, 255, 0, false},
      {"a key of length 7 last of an odd count", 0, 55, 55, 7, 0, false},
      {"a key of length 7 last of an even count", 0, 56, 56, 7, 0, false},
      {"a key of length 7 just past an odd count", 0, 55, 56, 7, 0, true},
  };
  for (const auto& c : cases) {
    Node node = leafWithCount(56, c.count);
    node.level = c.level;
    // Key 1 is given length 3 so that a second length can combine with it. The bits of 3 and 4
    // together make 7, though both lengths fit, so a check that merges lengths before comparing
    // must still accept that pair.
    node.keys[1].length = 3;
    // The slot is 2, 55 or 56, so key 1 keeps its own length. A bad length counts only within the
    // stored count: 7 in slot 56 is refused with a count of 56 and accepted with 55.
    node.keys[c.slot].length = c.keyLength;
    const NodeRecord record = recordOf(node);
    EXPECT_EQ(isWrittenNode(NodeView(record), c.expectedLevel), c.written) << c.what;
  }
}

// Record 0 a root of level 1 over the leaves 1 (keys below BBB000) and 2;
// leaf 2's next link is `next2` and the root's second child is `child2`.
void writeSmallTree(MemoryIndex& index, NodeAddress child2 = 2, std::uint8_t level2 = 0) {
  Node right = leafNode({{"BBB000", 20}, {"CCC000", 30}});
  // Set after the leaf is built, so that a record with leaf contents can claim another level.
  // Level 1 here equals the root's, which a child may not have.
  right.level = level2;
  writeRecords(index, {internalNode(1, 1, {{"BBB000", child2}}),
                       leafNode({{"AAA000", 10}, {"AAA500", 15}}, 2), right});
}

TEST(SearchFromRoot, ReportsEachLevelTheSlotTakenAndTheEnd) {
  struct Case {
    const char* what;
    const char* key;
    NodeAddress child2;
    std::uint8_t level2;
    SearchEnd end;
    DataRef ref;
    // In an internal record the slot is the child pointer taken, where 0 is the leftmost; in a
    // leaf it is the search slot. A record that was read but refused for its level is still
    // listed, while one past the end is not.
    std::vector<std::pair<NodeAddress, std::size_t>> steps;  // record, slot
    // The record number that could not be read, as with child 9 in a file of three records; 0 in
    // the other cases.
    std::uint32_t next;
  };
  const Case cases[] = {
      {"found left", "AAA500", 2, 0, SearchEnd::FOUND, 15, {{0, 0}, {1, 2}}, 0},
      {"equal to the separator goes right",
       "BBB000",
       2,
       0,
       SearchEnd::FOUND,
       20,
       {{0, 1}, {2, 1}},
       0},
      {"not found, above every key", "ZZZ999", 2, 0, SearchEnd::NOT_FOUND, 0, {{0, 1}, {2, 2}}, 0},
      {"not found, below every key", "A", 2, 0, SearchEnd::NOT_FOUND, 0, {{0, 0}, {1, 1}}, 0},
      {"a child past the end", "CCC000", 9, 0, SearchEnd::PAST_END, 0, {{0, 1}}, 9},
      {"a child of the root's level",
       "CCC000",
       2,
       1,
       SearchEnd::LEVEL_SKIP,
       0,
       {{0, 1}, {2, 2}},
       0},
      {"a child that is the root", "CCC000", 0, 0, SearchEnd::LEVEL_SKIP, 0, {{0, 1}, {0, 1}}, 0},
  };
  for (const auto& c : cases) {
    MemoryIndex index;
    writeSmallTree(index, c.child2, c.level2);
    const SearchPath path = searchFromRoot(index.file, PlateKey::fromText(c.key));
    EXPECT_EQ(path.end, c.end) << c.what;
    EXPECT_EQ(path.ref, c.ref) << c.what;
    EXPECT_EQ(path.next, c.next) << c.what;
    // Has to stop the test on a mismatch, because the loop below indexes the expected steps by the
    // depth found.
    ASSERT_EQ(path.depth, c.steps.size()) << c.what;
    for (std::size_t d = 0; d < path.depth; ++d) {
      EXPECT_EQ(path.steps[d].record, c.steps[d].first) << c.what << ", level " << d;
      EXPECT_EQ(path.steps[d].slot, c.steps[d].second) << c.what << ", level " << d;
    }
  }
}

TEST(SearchFromRoot, StopsAfterMaxLevelsAndReadsNothingInAnEmptyFile) {
  MemoryIndex index;
  // With no records at all, even the root is past the end, so no step is taken.
  const SearchPath empty = searchFromRoot(index.file, PlateKey::fromText("AAA000"));
  EXPECT_EQ(empty.end, SearchEnd::PAST_END);
  EXPECT_EQ(empty.depth, 0u);

  // Records 0 to 8, levels 9 down to 1, each the only child of the one before.
  std::vector<Node> chain;
  // Each level is one below its parent's, so no level check can end this search and only the limit
  // on depth does. AAA000 is below MMM000, so the leftmost child is taken each time, through
  // records 0 to 7.
  for (std::uint8_t r = 0; r <= MAX_LEVELS; ++r) {
    chain.push_back(internalNode(static_cast<std::uint8_t>(MAX_LEVELS + 1 - r),
                                 static_cast<NodeAddress>(r + 1), {{"MMM000", 0}}));
  }
  writeRecords(index, chain);
  const SearchPath deep = searchFromRoot(index.file, PlateKey::fromText("AAA000"));
  EXPECT_EQ(deep.end, SearchEnd::TOO_DEEP);
  EXPECT_EQ(deep.depth, MAX_LEVELS);
}

TEST(LeafWalk, RunsFromTheLeftmostLeafAlongTheChain) {
  MemoryIndex index;
  writeSmallTree(index);
  LeafWalk walk(index.file, index.file.size());
  // The walk already stands on the first leaf once it is built; next() is needed only for the
  // leaves after it.
  EXPECT_EQ(walk.record(), 1);
  EXPECT_EQ(walk.leaf().key(1).text(), "AAA000");
  ASSERT_TRUE(walk.next());
  EXPECT_EQ(walk.record(), 2);
  // Leaf 2 links to 0, which ends the chain. The walk then stays where it was, and the failed step
  // does not add to the count of leaves.
  EXPECT_FALSE(walk.next());
  EXPECT_EQ(walk.record(), 2);
  EXPECT_EQ(walk.leaves(), 2u);
}

TEST(LeafWalk, StopsOnALoopALevelSkipOrARecordPastTheEnd) {
  struct Case {
    const char* what;
    std::vector<Node> records;
    int code;
  };
  const Case cases[] = {
      {"a chain that loops",
       {internalNode(1, 1, {{"BBB000", 2}}), leafNode({{"AAA000", 1}}, 2),
        leafNode({{"BBB000", 2}}, 1)},
       ERROR_CORRUPT_INDEX},
      {"a leaf that links to itself",
       {internalNode(1, 1, {{"BBB000", 2}}), leafNode({{"AAA000", 1}}, 2),
        leafNode({{"BBB000", 2}}, 2)},
       ERROR_CORRUPT_INDEX},
      {"a sound chain",
       {internalNode(1, 1, {{"BBB000", 2}}), leafNode({{"AAA000", 1}}, 2),
        leafNode({{"BBB000", 2}})},
       0},
      {"a next leaf past the end",
       {internalNode(1, 1, {{"BBB000", 2}}), leafNode({{"AAA000", 1}}, 7),
        leafNode({{"BBB000", 2}})},
       ERROR_READ_SHORT},
      {"a leftmost child past the end", {internalNode(1, 5, {{"BBB000", 2}})}, ERROR_READ_SHORT},
      {"a leftmost child two levels down",
       {internalNode(2, 1, {{"BBB000", 2}}), leafNode({{"AAA000", 1}}), leafNode({{"BBB000", 2}})},
       ERROR_CORRUPT_INDEX},
      {"a root that is its own leftmost child",
       {internalNode(1, 0, {{"BBB000", 0}})},
       ERROR_CORRUPT_INDEX},
  };
  for (const auto& c : cases) {
    MemoryIndex index;
    writeRecords(index, c.records);
    const int code = errorOf([&] {
      // Built inside the lambda so that errors on the way down to the first leaf are caught as
      // well as those along the chain. A run without an error gives 0.
      LeafWalk walk(index.file, index.file.size());
      // The body is empty because only the end matters: next() has to return false or throw, and a
      // loop that went unnoticed would keep this test running.
      while (walk.next()) {
      }
    });
    EXPECT_EQ(code, c.code) << c.what;
  }
}

}  // namespace
}  // namespace patentes
