/*
 * Pins down the byte layout of a node record and the order of the keys in it. Nodes are built in
 * memory, encoded and compared with literal offsets, and random bytes go the other way, through
 * decoding and back. The key tests then hold compareKeys to bytes first, length second, and use it
 * as the yardstick for the integer ranks that NodeView reads straight from a record. Bytes that
 * the program would not write itself, such as a count of 200 or a key length of 250, must be
 * survived without reading past the slots.
 */
#include <gtest/gtest.h>

#include <cstring>

#include <random>

#include "index/node.h"
#include "index/plate_key.h"
#include "tests/support/test_helpers.h"
#include "tests/support/tree_fixtures.h"

namespace patentes {
namespace {

using testing::leafNode;

TEST(NodeRecord, EncodesTheTwoKeyLeafByteForByte) {
  const Node leaf = leafNode({{"ABC123", 700}, {"ABD005", 12}}, 9);
  NodeRecord record{};
  encodeNode(leaf, record);

  EXPECT_EQ(record[0], 0);
  EXPECT_EQ(record[1], 2);
  const std::uint8_t first[] = {6, 'A', 'B', 'C', '1', '2', '3'};
  const std::uint8_t second[] = {6, 'A', 'B', 'D', '0', '0', '5'};
  // Key slots are 7 bytes, a length and six characters, and count from 1: slot i starts at 2 + 7 *
  // (i - 1), so slot 2 is at 9.
  EXPECT_TRUE(std::equal(std::begin(first), std::end(first), record.begin() + 2));
  EXPECT_TRUE(std::equal(std::begin(second), std::end(second), record.begin() + 9));
  // Pointers start at 394, two bytes each, low byte first: 700 is 2 * 256 + 188, stored as 188, 2.
  EXPECT_EQ(record[394], 9);
  EXPECT_EQ(record[395], 0);
  EXPECT_EQ(record[396], 188);
  EXPECT_EQ(record[397], 2);
  EXPECT_EQ(record[398], 12);
  EXPECT_EQ(record[399], 0);
}

// Slot 56 starts at 2 + 55 * 7 = 387 and ends at 393, right before pointer 0; pointer 56 is at 394
// + 2 * 56 = 506.
TEST(NodeRecord, PlacesTheLastKeySlotAndPointerAtTheirOffsets) {
  Node node;
  node.keys[56] = PlateKey::fromText("ZZZ999");
  node.ptrs[56] = 0xBEEF;
  NodeRecord record{};
  encodeNode(node, record);
  EXPECT_EQ(record[387], 6);
  EXPECT_EQ(record[393], '9');
  EXPECT_EQ(record[506], 0xEF);
  EXPECT_EQ(record[507], 0xBE);
}

// Decoding may not tidy anything up: counts above 56, lengths above 6 and stale slots have to come
// back unchanged. The fixed seed makes a failure repeatable.
TEST(NodeRecord, AnyRecordDecodesAndEncodesBackToTheSameBytes) {
  std::mt19937 bytes(7);
  for (int round = 0; round < 50; ++round) {
    NodeRecord record;
    for (auto& b : record) {
      b = static_cast<std::uint8_t>(bytes());
    }
    Node node;
    decodeNode(record, node);
    NodeRecord again{};
    encodeNode(node, again);
    ASSERT_EQ(record, again);
  }
}

TEST(NodeRecord, SlotsInUseNeverExceedTheNode) {
  Node node;
  node.count = 200;
  EXPECT_EQ(slotsInUse(node), MAX_KEYS);
  node.count = 3;
  EXPECT_EQ(slotsInUse(node), 3u);
}

struct KeyOrderCase {
  const char* name;
  const char* lower;
  const char* higher;
};

class KeyOrder : public ::testing::TestWithParam<KeyOrderCase> {};

TEST_P(KeyOrder, ComparesBytesThenLength) {
  const PlateKey a = PlateKey::fromText(GetParam().lower);
  const PlateKey b = PlateKey::fromText(GetParam().higher);
  EXPECT_LT(compareKeys(a, b), 0);
  EXPECT_GT(compareKeys(b, a), 0);
  EXPECT_EQ(compareKeys(a, a), 0);
}

// The last pair fails if bytes are compared as signed chars, since 0xC1 would then be negative and
// sort below 0x7F.
INSTANTIATE_TEST_SUITE_P(Cases, KeyOrder,
                         ::testing::Values(KeyOrderCase{"ByALetter", "ABC123", "ABD000"},
                                           KeyOrderCase{"ByTheLastDigit", "ABD000", "ABD001"},
                                           KeyOrderCase{"ByTheFirstByte", "AZZ999", "BAA000"},
                                           KeyOrderCase{"PrefixIsLower", "ABC", "ABC123"},
                                           KeyOrderCase{"EmptyIsLowest", "", "A"},
                                           KeyOrderCase{"BytesAreUnsigned", "ABC12\x7F",
                                                        "ABC12\xC1"}),
                         testing::CaseName());

// The rank that a record's slot gives in one load orders every key as the
// key order does, whatever its length byte (0 to 9, foreign ones above 6
// included), the stale bytes past its length and the byte after the slot.
TEST(KeyRank, OrdersEveryKeyAsTheKeyOrderDoes) {
  const char* texts[] = {"ABC123", "ABC124", "ABC12\xFF", "\x01\x00\x00\x00\x00\x00",
                         "\xFF\xFF\xFF\xFF\xFF\xFF"};
  std::vector<PlateKey> keys;
  for (const char* text : texts) {
    for (std::uint8_t length = 0; length <= 9; ++length) {
      PlateKey key;
      // Copies all six bytes whatever the length, so stale ones stay behind it: "ABC123" and
      // "ABC124" at length 5 must rank equal.
      std::memcpy(key.chars.data(), text, PLATE_KEY_LENGTH);
      key.length = length;
      keys.push_back(key);
    }
  }
  ASSERT_LE(keys.size(), MAX_KEYS);
  Node node;
  node.count = static_cast<std::uint8_t>(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    node.keys[i + 1] = keys[i];
    node.ptrs[i + 1] = 0xFFFF;  // the byte after the last slot is a pointer's
  }
  const NodeRecord bytes = testing::recordOf(node);
  const NodeView view(bytes);
  for (std::size_t i = 1; i <= keys.size(); ++i) {
    EXPECT_EQ(view.keyRank(i), rankOf(keys[i - 1])) << i;
    for (std::size_t j = 1; j <= keys.size(); ++j) {
      const int order = compareKeys(keys[i - 1], keys[j - 1]);
      const std::uint64_t a = view.keyRank(i);
      const std::uint64_t b = view.keyRank(j);
      EXPECT_EQ(order < 0, a < b) << i << " " << j;
      EXPECT_EQ(order == 0, a == b) << i << " " << j;
    }
  }
}

TEST(PlateKeyText, KeepsTheFirstSixCharacters) {
  EXPECT_EQ(PlateKey::fromText("ABC1234567").text(), "ABC123");
  // The two differ only in the seventh character, which is dropped, so they are the same key.
  EXPECT_EQ(compareKeys(PlateKey::fromText("ABC1239"), PlateKey::fromText("ABC1230")), 0);
  EXPECT_EQ(PlateKey::fromText("AB").text(), "AB");
}

TEST(PlateKeyText, AForeignLengthAboveSixReadsOnlySixBytes) {
  PlateKey key = PlateKey::fromText("ABC123");
  key.length = 250;
  EXPECT_EQ(key.text(), "ABC123");
  EXPECT_EQ(compareKeys(key, PlateKey::fromText("ABC123")), 0);
}

}  // namespace
}  // namespace patentes
