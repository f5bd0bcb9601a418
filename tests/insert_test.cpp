#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "index/descent.h"
#include "index/insert.h"
#include "index/recovery.h"
#include "index/tree_check.h"
#include "runtime/run_error.h"
#include "tests/support/test_helpers.h"
#include "tests/support/tree_fixtures.h"

namespace patentes {
namespace {

using testing::chainKeys;
using testing::errorOf;
using testing::findKey;
using testing::insertAll;
using testing::internalNode;
using testing::leafNode;
using testing::leafOf;
using testing::MemoryIndex;
using testing::plateKey;
using testing::plateKeys;
using testing::readRecords;
using testing::writeRecords;

// Slots count from 1 in a node, while the returned vector counts from 0: its element 1 is slot 2.
// Pointer 0 has no key of its own.
std::vector<std::string> keysOf(const Node& node) {
  std::vector<std::string> keys;
  for (std::size_t i = 1; i <= node.count; ++i) {
    keys.emplace_back(node.keys[i].text());
  }
  return keys;
}

// Turns the byte offsets logged by the memory file into record numbers, in the order of the
// writes.
std::vector<std::uint64_t> recordsWritten(const testing::MemoryFileIo& io) {
  std::vector<std::uint64_t> records;
  for (const auto offset : io.writeOffsets) {
    records.push_back(offset / NODE_SIZE);
  }
  return records;
}

// A full leaf root of the keys 10, 20, ..., 560 (in plateKey numbering).
void writeFullLeafRoot(MemoryIndex& index) {
  writeRecords(index, {leafOf(plateKeys(10, MAX_KEYS, 10))});
}

// The 56 keys are cut at slot 29, key 290. Slots 29 to 56 go to record 1, slots 1 to 28 to record
// 2 together with the new key 15, and the root becomes an internal node with 290 as its separator.
// The separator also stays as first key of the right leaf. In a leaf, pointer 0 is the next leaf,
// hence 2 leads to 1 and 1 ends the chain. Record 0 is written last, so until then the file still
// reads as the old tree.
TEST(InsertFirstSplit, GrowsTheThreeRecordTreeAndWritesAppendsFirst) {
  MemoryIndex index;
  writeFullLeafRoot(index);
  const std::string separator = plateKey(290);  // keys[29]
  ASSERT_EQ(insertKey(plateKey(15), 999, index.file), INSERT_DONE);

  const auto nodes = readRecords(index);
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[0].level, 1);
  EXPECT_EQ(nodes[0].count, 1);
  EXPECT_EQ(nodes[0].keys[1].text(), separator);
  EXPECT_EQ(nodes[0].ptrs[0], 2);
  EXPECT_EQ(nodes[0].ptrs[1], 1);
  EXPECT_EQ(nodes[1].level, 0);
  EXPECT_EQ(nodes[1].ptrs[0], 0);
  EXPECT_EQ(keysOf(nodes[1]).front(), separator);
  EXPECT_EQ(nodes[2].level, 0);
  EXPECT_EQ(nodes[2].ptrs[0], 1);
  EXPECT_EQ(keysOf(nodes[2]).front(), plateKey(10));
  EXPECT_EQ(keysOf(nodes[2])[1], plateKey(15));
  EXPECT_EQ(nodes[2].ptrs[2], 999);
  // Right node appended, then the copy of the old root, then the new root.
  EXPECT_EQ(recordsWritten(index.io), (std::vector<std::uint64_t>{1, 2, 0}));
  EXPECT_TRUE(checkTree(index.file).sound());
}

struct SplitSide {
  const char* name;
  std::uint32_t key;  // in plateKey numbering; the root holds 10, 20, ..., 560
  std::size_t leftCount;
  std::size_t rightCount;
};

class LeafSplitSide : public ::testing::TestWithParam<SplitSide> {};

// Each half gets 28 of the 56 old keys, and the half that takes the new one ends with 29. The
// separator is 290 in these cases: 285 belongs before it and goes left, 295 belongs after it and
// goes right, so the new key never takes its place.
TEST_P(LeafSplitSide, TheSearchSlotChoosesTheHalf) {
  MemoryIndex index;
  writeFullLeafRoot(index);
  ASSERT_EQ(insertKey(plateKey(GetParam().key), 1, index.file), INSERT_DONE);
  const auto nodes = readRecords(index);
  EXPECT_EQ(nodes[2].count, GetParam().leftCount);  // the left half, moved to record 2
  EXPECT_EQ(nodes[1].count, GetParam().rightCount);
  EXPECT_EQ(nodes[0].keys[1].text(), plateKey(290));
  std::vector<std::string> expected = plateKeys(10, MAX_KEYS, 10);
  expected.push_back(plateKey(GetParam().key));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(chainKeys(index.file), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, LeafSplitSide,
                         ::testing::Values(SplitSide{"BelowEveryKey", 5, 29, 28},
                                           SplitSide{"SearchStopsAtSlot29", 285, 29, 28},
                                           SplitSide{"SearchStopsAtSlot30", 295, 28, 29},
                                           SplitSide{"AboveEveryKey", 999, 28, 29}),
                         testing::CaseName());

// A two-level tree: record 0 a full internal root whose separators are
// 100, 200, ..., 5600; its child ptrs[i] is record i + 1, a leaf of 28 keys
// from i * 100 up, except the leaf under ptrs[fullChild], which is full.
void writeTwoLevelTree(MemoryIndex& index, std::size_t fullChild) {
  // Level 1, with pointer 0 leading to record 1, the leaf of the keys below 100.
  Node root = internalNode(1, 1, {});
  for (std::size_t i = 1; i <= MAX_KEYS; ++i) {
    root.keys[i] = PlateKey::fromText(plateKey(static_cast<std::uint32_t>(i * 100)));
    root.ptrs[i] = static_cast<NodeAddress>(i + 1);
  }
  root.count = MAX_KEYS;
  std::vector<Node> nodes{root};
  for (std::size_t i = 0; i <= MAX_KEYS; ++i) {
    const std::size_t count = i == fullChild ? MAX_KEYS : MIN_LEAF_KEYS;
    // Leaf i is record i + 1, so its successor is i + 2. Zero ends the chain; it cannot be
    // mistaken for a leaf because record 0 is the root.
    const auto next = static_cast<NodeAddress>(i < MAX_KEYS ? i + 2 : 0);
    nodes.push_back(leafOf(plateKeys(static_cast<std::uint32_t>(i * 100), count), next));
  }
  writeRecords(index, nodes);
}

// The full leaf under the root's ptrs[fullChild] takes the key
// fullChild * 100 + 60 and splits; its separator, fullChild * 100 + 28, goes
// into the full root, which splits in turn: the separator lands in the root's
// left or right half by where it falls.
struct InternalSplit {
  const char* name;
  std::size_t fullChild;
  std::size_t leftCount;
  std::size_t rightCount;
  bool inLeft;           // the separator lands in the left half, else the right
  std::size_t slot;      // at this slot of its half
  std::size_t slotOf30;  // the slot of key 3000 (old keys[30]) in the right half
};

class InsertInternalSplit : public ::testing::TestWithParam<InternalSplit> {};

TEST_P(InsertInternalSplit, TheChildsSeparatorLandsInItsHalf) {
  const InternalSplit& split = GetParam();
  MemoryIndex index;
  writeTwoLevelTree(index, split.fullChild);
  const auto fullChild = static_cast<std::uint32_t>(split.fullChild);
  ASSERT_EQ(insertKey(plateKey(fullChild * 100 + 60), 1, index.file), INSERT_DONE);
  const auto nodes = readRecords(index);
  // 58 records, then the child's right half (58), the root's right half (59)
  // and the copy of the root's left half (60).
  ASSERT_EQ(nodes.size(), 61u);
  const Node& left = nodes[60];
  const Node& right = nodes[59];
  EXPECT_EQ(left.count, split.leftCount);
  EXPECT_EQ(right.count, split.rightCount);
  const Node& holder = split.inLeft ? left : right;
  EXPECT_EQ(holder.keys[split.slot].text(), plateKey(fullChild * 100 + 28));
  EXPECT_EQ(holder.ptrs[split.slot], 58);
  EXPECT_EQ(right.ptrs[0], 30);  // old ptrs[29]
  EXPECT_EQ(right.keys[split.slotOf30].text(), plateKey(3000));
  EXPECT_EQ(nodes[0].keys[1].text(), plateKey(2900));
  EXPECT_EQ(nodes[0].level, 2);
  // The appends, the new root, then the split child (record fullChild + 1).
  EXPECT_EQ(recordsWritten(index.io),
            (std::vector<std::uint64_t>{58, 59, 60, 0, split.fullChild + 1}));
  EXPECT_TRUE(checkTree(index.file).sound());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InsertInternalSplit,
    ::testing::Values(
        InternalSplit{"ASeparatorFromChild28GoesIntoTheLeftNodeAtSlot29", 28, 29, 27, true, 29, 1},
        InternalSplit{"ASeparatorFromChild29GoesIntoSlot1OfTheRightNode", 29, 28, 28, false, 1, 2}),
    testing::CaseName());

TEST(InsertPlacement, KeysBelowAndAboveEveryKeyLandAtTheEndsOfTheChain) {
  MemoryIndex index;
  writeTwoLevelTree(index, 5);
  const auto rootBefore = readRecords(index)[0];
  // A text that is a prefix of another sorts below it. No separator bounds the first leaf from
  // below, so a new smallest key needs no change in the root.
  ASSERT_EQ(insertKey("AAA", 1, index.file), INSERT_DONE);  // below "AAA000"
  ASSERT_EQ(insertKey("ZZZ999", 2, index.file), INSERT_DONE);
  const auto nodes = readRecords(index);
  EXPECT_EQ(nodes[1].keys[1].text(), "AAA");
  EXPECT_EQ(nodes[57].keys[nodes[57].count].text(), "ZZZ999");
  NodeRecord before, after;
  encodeNode(rootBefore, before);
  encodeNode(nodes[0], after);
  EXPECT_EQ(before, after);  // separators stay as they are
}

// A node splits when a pair arrives and it already holds 56, not on reaching 56. Splitting the
// root adds two records, from 1 to 3.
TEST(InsertPlacement, ANodeOf55TakesThePairAndTheNextOneSplitsIt) {
  MemoryIndex index;
  writeRecords(index, {leafOf(plateKeys(10, MAX_KEYS - 1, 10))});
  ASSERT_EQ(insertKey(plateKey(15), 1, index.file), INSERT_DONE);
  EXPECT_EQ(index.file.size(), 1u);
  EXPECT_EQ(readRecords(index)[0].count, MAX_KEYS);
  ASSERT_EQ(insertKey(plateKey(16), 1, index.file), INSERT_DONE);
  EXPECT_EQ(index.file.size(), 3u);
}

TEST(InsertPlacement, ALongerTextIsCutToItsFirstSixCharacters) {
  MemoryIndex index;
  writeRecords(index, {leafNode({{"BBB000", 1}})});
  ASSERT_EQ(insertKey("AAA000-extra", 7, index.file), INSERT_DONE);
  EXPECT_EQ(findKey(index.file, "AAA000"), 7);
  // The cut comes before the search, so two longer texts with the same first six characters are
  // one key.
  EXPECT_EQ(insertKey("AAA000xyz", 8, index.file), INSERT_DUPLICATE);
}

TEST(InsertDuplicate, AKeyInALeafLeavesTheFileUntouched) {
  MemoryIndex index;
  writeTwoLevelTree(index, 3);
  const auto before = index.bytes();
  // The leaf of 300 to 355 is full, so this also shows that nothing is split before the search has
  // ruled out a duplicate.
  EXPECT_EQ(insertKey(plateKey(310), 1, index.file), INSERT_DUPLICATE);
  EXPECT_EQ(index.bytes(), before);
  EXPECT_TRUE(index.io.writeOffsets.empty());
}

// Equality with a separator ends the search at once, without reading the child. This relies on
// every separator being a stored key; one that was not would make insertKey refuse a key the
// leaves do not hold.
TEST(InsertDuplicate, ASeparatorIsFoundWithoutDescending) {
  MemoryIndex index;
  writeTwoLevelTree(index, 3);
  auto nodes = readRecords(index);
  nodes[0].ptrs[5] = 9999;  // a child that could not be read
  writeRecords(index, nodes);
  const auto before = index.bytes();
  EXPECT_EQ(insertKey(plateKey(500), 1, index.file), INSERT_DUPLICATE);
  EXPECT_EQ(index.bytes(), before);
}

// With 17,576,000 possible plates, 200,000 draws repeat roughly a thousand times, so both results
// of insertKey occur. The set decides which one is expected, and the fixed seed makes each run the
// same. The costly check of the whole tree is made at every 25,000 keys.
TEST(InsertAgainstASet, TwoHundredThousandRandomKeysKeepEveryInvariant) {
  MemoryIndex index;
  std::mt19937 draw(20261222);
  std::set<std::string> expected;
  const std::string first = "MMM500";
  insertAll(index.file, {first});
  expected.insert(first);
  for (int i = 1; i <= 200000; ++i) {
    std::string key(6, ' ');
    for (int c = 0; c < 3; ++c) {
      key[static_cast<std::size_t>(c)] = static_cast<char>('A' + draw() % 26);
      key[static_cast<std::size_t>(c + 3)] = static_cast<char>('0' + draw() % 10);
    }
    const bool added = expected.insert(key).second;
    ASSERT_EQ(insertKey(key, static_cast<DataRef>(i), index.file),
              added ? INSERT_DONE : INSERT_DUPLICATE)
        << key;
    if (i % 25000 == 0) {
      const TreeCheck check = checkTree(index.file);
      ASSERT_TRUE(check.sound()) << check.violations.front().record << ": "
                                 << check.violations.front().message;
      ASSERT_EQ(check.keys, expected.size());
    }
  }
  EXPECT_EQ(chainKeys(index.file), std::vector<std::string>(expected.begin(), expected.end()));
}

// Random keys of a fixed seed, for the fault campaigns below.
std::vector<std::string> randomKeys(std::size_t count) {
  // The modulus is 26 * 26 * 26 * 1000, the number of plates. Repeats are possible, and the
  // callers have to deal with them.
  std::mt19937 draw(4242);
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < count; ++i) {
    keys.push_back(plateKey(static_cast<std::uint32_t>(draw() % 17576000)));
  }
  return keys;
}

// What one insertion does to the file: records added and whether the root grew.
struct InsertShape {
  std::uint32_t added;
  bool rootGrew;
  // Needed by std::set; orders by records added and then by root growth.
  bool operator<(const InsertShape& o) const {
    return std::tie(added, rootGrew) < std::tie(o.added, o.rootGrew);
  }
};

// Predicts the shape of inserting the absent `key`: every full node from the
// leaf up splits, and the root grows when the whole path is full.
InsertShape predictShape(IndexFile& file, const std::string& text) {
  const SearchPath path = searchFromRoot(file, PlateKey::fromText(text));
  std::uint32_t splits = 0;
  while (splits < path.depth && path.steps[path.depth - 1 - splits].count == MAX_KEYS) {
    ++splits;
  }
  const bool rootGrew = splits == path.depth;
  return {splits + (rootGrew ? 1u : 0u), rootGrew};
}

// Collects, in key order, every key that a search from record 0 finds: the
// keys of each leaf that lie within the bounds its path sets.
void collectFindable(IndexFile& file, std::uint32_t addr, const PlateKey* low, const PlateKey* high,
                     std::vector<std::string>& out) {
  Node node;
  file.readNodeAt(addr, node);
  const auto inBounds = [&](const PlateKey& k) {
    return (low == nullptr || !keyBelow(k, *low)) && (high == nullptr || keyBelow(k, *high));
  };
  if (node.level == 0) {
    for (std::size_t i = 1; i <= node.count; ++i) {
      if (inBounds(node.keys[i])) {
        out.emplace_back(node.keys[i].text());
      }
    }
    return;
  }
  collectFindable(file, node.ptrs[0], low, &node.keys[1], out);
  for (std::size_t i = 1; i <= node.count; ++i) {
    // Child i covers its own separator up to the next one; the last child inherits the upper bound
    // of the whole node.
    collectFindable(file, node.ptrs[i], &node.keys[i], i < node.count ? &node.keys[i + 1] : high,
                    out);
  }
}

std::vector<std::string> findableKeys(IndexFile& file) {
  std::vector<std::string> keys;
  collectFindable(file, 0, nullptr, nullptr, keys);
  return keys;
}

// Grows one tree key by key. When the next insertion has a shape not yet tried, it is run once to
// count its writes, and then again from the same starting image with write 1 failing, write 2
// failing, and so on. Afterwards the image is restored and the key inserted normally, so the tree
// grows on as if nothing had failed.
TEST(InsertFaults, AFailedWriteNeverLosesAStoredKeyAndAFailedAppendUndoesItself) {
  const std::vector<std::string> keys = randomKeys(300000);
  // The shapes to break: one, two and three levels split, and the root grown
  // from a leaf and over a three-level tree.
  const std::set<InsertShape> wanted = {{1, false}, {2, false}, {3, false}, {2, true}, {4, true}};
  std::set<InsertShape> done;

  MemoryIndex index;
  insertAll(index.file, {keys[0]});
  std::set<std::string> stored = {keys[0]};
  for (std::size_t i = 1; i < keys.size() && done.size() < wanted.size(); ++i) {
    // predictShape needs an absent key, so repeated draws are passed over.
    if (stored.count(keys[i]) != 0) {
      continue;
    }
    const InsertShape shape = predictShape(index.file, keys[i]);
    if (wanted.count(shape) != 0 && done.insert(shape).second) {
      const auto before = index.bytes();
      const unsigned writesBefore = index.io.writes();
      ASSERT_EQ(insertKey(keys[i], 1, index.file), INSERT_DONE);
      ASSERT_EQ(index.file.size() * NODE_SIZE - before.size(), shape.added * NODE_SIZE);
      const unsigned writes = index.io.writes() - writesBefore;
      for (unsigned k = 1; k <= writes; ++k) {
        // The first `added` writes are the appends and the rest rewrite records in place. A
        // failing append stores 200 bytes to leave a fragment that must be cut off; a failing
        // rewrite stores nothing.
        const bool append = k <= shape.added;
        index.bytes() = before;
        index.io.failWrite(k, append ? 200 : 0);
        EXPECT_EQ(errorOf([&] { insertKey(keys[i], 1, index.file); }), ERROR_WRITE_SHORT);
        // Disarms the fault, as recovery and the later insertions have to write.
        index.io.failWrite(0);
        if (append) {
          // No old record has been touched while appends are still going on, so removing the new
          // ones, including those that were completed, gives back the exact old file.
          EXPECT_EQ(index.bytes(), before) << "shape +" << shape.added << ", write " << k;
        }
        const auto findable = findableKeys(index.file);
        // Only the keys stored earlier are required; whether the failed key itself can be found is
        // left open.
        EXPECT_TRUE(std::includes(findable.begin(), findable.end(), stored.begin(), stored.end()))
            << "a key was lost, shape +" << shape.added << ", write " << k;
        // The next open sets right what the failure left, and insertions go
        // on over it, splitting its nodes again, and still lose nothing.
        recoverIndex(index.file);
        EXPECT_TRUE(checkTree(index.file).sound()) << "shape +" << shape.added << ", write " << k;
        std::set<std::string> later = stored;
        // Starts at i, so the key whose insertion failed is tried again first. Keys reported as
        // duplicates are not added to the expected set.
        for (std::size_t j = i; j < std::min(keys.size(), i + 3000); ++j) {
          if (insertKey(keys[j], 2, index.file) == INSERT_DONE) {
            later.insert(keys[j]);
          }
        }
        const auto findableLater = findableKeys(index.file);
        EXPECT_TRUE(
            std::includes(findableLater.begin(), findableLater.end(), later.begin(), later.end()))
            << "a key was lost after more insertions, shape +" << shape.added << ", write " << k;
      }
      index.bytes() = before;
    }
    ASSERT_EQ(insertKey(keys[i], 1, index.file), INSERT_DONE);
    stored.insert(keys[i]);
  }
  // Without this the test would pass even if some shape never came up.
  EXPECT_EQ(done.size(), wanted.size());
}

// Here the clean-up fails too. The caller still gets the write error, not one from the cut, and
// the old root is intact because record 0 had not been written yet.
TEST(InsertFaults, AFailedAppendWhoseCutBackFailsStillReports101AndLosesNothing) {
  MemoryIndex index;
  writeFullLeafRoot(index);
  const auto before = index.bytes();
  const auto stored = chainKeys(index.file);
  index.io.failWrite(2);  // the copy of the old root, after the right node
  index.io.failTruncate = true;
  EXPECT_EQ(errorOf([&] { insertKey(plateKey(15), 1, index.file); }), ERROR_WRITE_SHORT);
  index.io.failWrite(0);
  index.io.failTruncate = false;
  ASSERT_EQ(index.file.size(), 2u);  // the right node stays, reached by no node
  EXPECT_TRUE(std::equal(before.begin(), before.end(), index.bytes().begin()));

  // The next insertion appends after it and only that record stays unreached.
  ASSERT_EQ(insertKey(plateKey(15), 1, index.file), INSERT_DONE);
  // The one violation is record 1, the abandoned right node. The retry appended its own records
  // after it, and the 56 old keys and the new one are all present.
  const TreeCheck check = checkTree(index.file);
  ASSERT_EQ(check.violations.size(), 1u);
  EXPECT_EQ(check.violations[0].record, 1u);
  EXPECT_EQ(check.keys, stored.size() + 1);
  for (const auto& key : stored) {
    EXPECT_GE(findKey(index.file, key), 0) << key;
  }
}

// A file of `records` records whose root is a full leaf and whose other
// records are filler that no node reaches.
void writeFullRootIn(MemoryIndex& index, std::uint32_t records) {
  writeFullLeafRoot(index);
  auto& bytes = index.bytes();
  bytes.resize(std::size_t{records} * NODE_SIZE);
}

// Inserts `key` into `index` as the recovery at open writes (record by
// record), or inside a transaction, where the path changes in place, which
// is then committed, or rolled back on a failure. Returns what insertKey
// returned, or the error number it threw.
int insertThrough(MemoryIndex& index, bool transaction, const std::string& key) {
  if (!transaction) {
    int result = 0;
    const int error = errorOf([&] { result = insertKey(key, 1, index.file); });
    return error != 0 ? error : result;
  }
  index.file.refreshLength();
  index.file.begin();
  int result = 0;
  const int error = errorOf([&] { result = insertKey(key, 1, index.file); });
  if (error != 0) {
    index.file.rollback();
    return error;
  }
  index.file.commit();
  return result;
}

// The index ready for writing through transactions, as the menu leaves it,
// when `transaction` (its journal settled: recovery leaves this index as it is).
void prepareFor(MemoryIndex& index, bool transaction) {
  if (transaction) {
    prepareForWriting(index.file);
  }
}

TEST(InsertCapacity, AnInsertionThatNeedsRecord65536WritesNothing) {
  for (const bool transaction : {false, true}) {
    for (const std::uint32_t records : {MAX_RECORDS - 1, MAX_RECORDS}) {
      SCOPED_TRACE(::testing::Message() << records << (transaction ? ", in a transaction" : ""));
      MemoryIndex index;
      writeFullRootIn(index, records);
      prepareFor(index, transaction);
      const auto before = index.bytes();
      EXPECT_EQ(insertThrough(index, transaction, plateKey(15)), INSERT_FULL);
      EXPECT_EQ(index.bytes(), before);
      EXPECT_TRUE(index.io.writeOffsets.empty());
    }
  }
}

TEST(InsertCapacity, AFullFileStillTakesKeysWhereANodeHasRoom) {
  MemoryIndex index;
  writeRecords(index, {leafOf(plateKeys(10, 10, 10))});
  // The file has no free record, but the root leaf holds 10 of 56 keys, so the pair fits without
  // an append.
  index.bytes().resize(std::size_t{MAX_RECORDS} * NODE_SIZE);
  EXPECT_EQ(insertKey(plateKey(15), 1, index.file), INSERT_DONE);
  EXPECT_EQ(findKey(index.file, plateKey(15)), 1);
}

struct CorruptCase {
  const char* what;
  // Edits the decoded nodes, which are then written back as the damaged file.
  std::function<void(std::vector<Node>&)> damage;
};

TEST(InsertCorruptRecords, StopWith150AndWriteNothing) {
  const CorruptCase cases[] = {
      {"count above 56", [](std::vector<Node>& n) { n[0].count = 57; }},
      {"count 0", [](std::vector<Node>& n) { n[4].count = 0; }},
      {"key length above 6", [](std::vector<Node>& n) { n[4].keys[2].length = 7; }},
      {"child level not one below", [](std::vector<Node>& n) { n[0].level = 2; }},
      {"leaf under a leaf", [](std::vector<Node>& n) { n[4].level = 1; }},
      {"root deeper than any tree", [](std::vector<Node>& n) { n[0].level = 200; }},
  };
  for (const bool transaction : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.what << (transaction ? ", in a transaction" : ""));
      MemoryIndex index;
      writeTwoLevelTree(index, 3);
      prepareFor(index, transaction);
      auto nodes = readRecords(index);
      c.damage(nodes);
      writeRecords(index, nodes);
      const auto before = index.bytes();
      EXPECT_EQ(insertThrough(index, transaction, plateKey(305)), ERROR_CORRUPT_INDEX);
      EXPECT_EQ(index.bytes(), before);
    }
  }
}

// Inside a transaction a record is checked once, but what it is checked
// against is not its own: a file of other origin whose root reaches one leaf
// through two slots bounds it twice, and the second, lower bound still stops
// the insertion with 150; a record put into the transaction whole, as a
// writer of nodes puts one, is checked again before it is trusted.
TEST(InsertCorruptRecords, ACheckedRecordIsCheckedAgainstEachBoundAndWhenPutAnew) {
  MemoryIndex index;
  writeRecords(index, {leafOf({plateKey(500)})});
  prepareForWriting(index.file);
  // The root's slots 0 and 1 both lead to record 1.
  writeRecords(index, {internalNode(1, 1, {{plateKey(200), 1}, {plateKey(300), 2}}),
                       leafOf({plateKey(250)}), leafOf({plateKey(350)})});
  const auto before = index.bytes();
  EXPECT_EQ(insertThrough(index, true, plateKey(260)), INSERT_DONE);  // through slot 1
  const auto once = index.bytes();
  index.file.refreshLength();
  index.file.begin();
  EXPECT_EQ(insertKey(plateKey(270), 1, index.file), INSERT_DONE);  // record 1 is checked now
  EXPECT_EQ(errorOf([&] { insertKey(plateKey(100), 1, index.file); }), ERROR_CORRUPT_INDEX);
  index.file.rollback();
  EXPECT_EQ(index.bytes(), once);
  ASSERT_NE(before, once);

  // A record checked by one insertion, then put whole with a count no node
  // of this program has.
  index.file.begin();
  EXPECT_EQ(insertKey(plateKey(355), 1, index.file), INSERT_DONE);  // record 2 is checked now
  Node damaged = readRecords(index)[2];
  damaged.count = MAX_KEYS + 1;
  index.file.writeNodeAt(2, damaged);
  EXPECT_EQ(errorOf([&] { insertKey(plateKey(360), 1, index.file); }), ERROR_CORRUPT_INDEX);
  index.file.rollback();
  EXPECT_EQ(index.bytes(), once);
}

}  // namespace
}  // namespace patentes
