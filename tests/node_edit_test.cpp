// The edits of an insertion on records in place: each moves pairs with their
// pointers and leaves every byte it does not own as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "index/node_edit.h"
#include "tests/support/tree_fixtures.h"

namespace patentes {
namespace {

using testing::internalNode;
using testing::leafOf;
using testing::plateKey;
using testing::plateKeys;
using testing::recordOf;

Node nodeOf(const NodeRecord& bytes) {
  Node node;
  decodeNode(bytes, node);
  return node;
}

std::vector<std::string> keysOf(const Node& node) {
  std::vector<std::string> keys;
  for (std::size_t i = 1; i <= node.count; ++i) {
    keys.emplace_back(node.keys[i].text());
  }
  return keys;
}

TEST(PlacePairInRecord, MovesThePairsFromItsSlotUpWithTheirPointers) {
  NodeRecord bytes = recordOf(internalNode(1, 77, {{"AAA100", 1}, {"AAA300", 3}}));
  bytes[UNUSED_OFFSET] = 0xAB;  // bytes no edit owns stay
  EXPECT_EQ(placePairInRecord(bytes, 2, PlateKey::fromText("AAA200"), 2), 2u);
  Node node = nodeOf(bytes);
  EXPECT_EQ(keysOf(node), (std::vector<std::string>{"AAA100", "AAA200", "AAA300"}));
  EXPECT_EQ(node.ptrs[0], 77);
  EXPECT_EQ(node.ptrs[1], 1);
  EXPECT_EQ(node.ptrs[2], 2);
  EXPECT_EQ(node.ptrs[3], 3);
  EXPECT_EQ(bytes[UNUSED_OFFSET], 0xAB);
  // A key above every key goes after the last pair, whatever lies past it.
  EXPECT_EQ(placePairInRecord(bytes, 3, PlateKey::fromText("AAA400"), 4), 4u);
  node = nodeOf(bytes);
  EXPECT_EQ(keysOf(node), (std::vector<std::string>{"AAA100", "AAA200", "AAA300", "AAA400"}));
  EXPECT_EQ(node.ptrs[4], 4);
  // Below the first key, into slot 1.
  EXPECT_EQ(placePairInRecord(bytes, 1, PlateKey::fromText("AAA000"), 9), 1u);
  EXPECT_EQ(nodeOf(bytes).ptrs[1], 9);
  EXPECT_EQ(nodeOf(bytes).ptrs[0], 77);
}

// A split keeps the left record's stale slots from LEFT_HALF_KEYS + 1 up as
// they were (but for the one the pair may take), writes the right record
// whole, and carries the next-leaf link or the middle child over.
TEST(SplitRecord, CutsAtTheSplitKeyAndPlacesThePairOnItsSide) {
  const struct {
    const char* name;
    std::uint8_t level;
    std::size_t slot;  // the pair's search slot in the full record
    bool wentRight;
    std::size_t rightCount;
  } cases[] = {
      {"leaf, first slot", 0, 1, false, 28},      {"leaf, at the cut", 0, 29, false, 28},
      {"leaf, past the cut", 0, 30, true, 29},    {"leaf, above all", 0, 56, true, 29},
      {"internal, at the cut", 1, 29, false, 27}, {"internal, past the cut", 1, 30, true, 28},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Keys 10, 20, ..., 560; the pair's key falls just below the slot's key,
    // or above every key for slot 56's case.
    Node full = leafOf(plateKeys(10, MAX_KEYS, 10), 500);
    full.level = c.level;
    for (std::size_t i = 0; i <= MAX_KEYS; ++i) {
      full.ptrs[i] = static_cast<std::uint16_t>(1000 + i);
    }
    const bool aboveAll = c.slot == MAX_KEYS && c.wentRight && c.level == 0;
    const PlateKey key =
        PlateKey::fromText(plateKey(aboveAll ? 570 : static_cast<std::uint32_t>(c.slot * 10 - 5)));
    NodeRecord left = recordOf(full);
    NodeRecord right;
    right.fill(0xEE);
    const RecordSplit split = splitRecord(left, right, 321, c.slot, key, 7);
    EXPECT_EQ(split.wentRight, c.wentRight);
    EXPECT_EQ(split.separator.text(), plateKey(SPLIT_KEY * 10));
    const Node l = nodeOf(left);
    const Node r = nodeOf(right);
    EXPECT_EQ(l.count, c.wentRight ? LEFT_HALF_KEYS : LEFT_HALF_KEYS + 1);
    EXPECT_EQ(r.count, c.rightCount);
    EXPECT_EQ(r.level, c.level);
    EXPECT_EQ(r.unused, (std::array<std::uint8_t, UNUSED_SIZE>{}));
    EXPECT_EQ(nodeOf(right).keys[r.count + 1].length, 0);  // the rest of the right record is zero
    // Every key is still in one half, in order, the pair among them.
    std::vector<std::string> all = keysOf(l);
    for (const std::string& k : keysOf(r)) {
      all.push_back(k);
    }
    std::vector<std::string> expected = plateKeys(10, MAX_KEYS, 10);
    if (c.level > 0) {
      expected.erase(expected.begin() + SPLIT_KEY - 1);  // the separator went up
    }
    expected.push_back(std::string(key.text()));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(all, expected);
    // The left record's last stale slot is as it was.
    EXPECT_EQ(l.keys[MAX_KEYS].text(), plateKey(560));
    if (c.level == 0) {
      EXPECT_EQ(l.ptrs[0], 321);  // the next-leaf link: the right record
      EXPECT_EQ(r.ptrs[0], 1000);
    } else {
      EXPECT_EQ(l.ptrs[0], 1000);
      EXPECT_EQ(r.ptrs[0], 1000 + SPLIT_KEY);  // the child right of the separator
    }
  }
}

TEST(GrowRootRecord, MakesOneSeparatorOverTheCopyAndTheRightRecord) {
  NodeRecord root = recordOf(leafOf(plateKeys(10, LEFT_HALF_KEYS, 10), 2));
  growRootRecord(root, PlateKey::fromText(plateKey(290)), 2, 3);
  const Node node = nodeOf(root);
  EXPECT_EQ(node.level, 1);
  EXPECT_EQ(keysOf(node), (std::vector<std::string>{plateKey(290)}));
  EXPECT_EQ(node.ptrs[0], 3);
  EXPECT_EQ(node.ptrs[1], 2);
  EXPECT_EQ(node.keys[2].text(), plateKey(20));  // the rest stays
}

}  // namespace
}  // namespace patentes
