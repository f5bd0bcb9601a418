/*
 * Translates between the 512 raw bytes of a record and a Node, and checks a raw record through a
 * NodeView without decoding it. Encoding and decoding walk the same offsets and cover all 56 key
 * slots whatever the count, so stale bytes past the count survive a round trip.
 */
#include "index/node.h"

namespace patentes {

namespace {

// Key slots count from 1: slot 1 starts at byte 2, slot 56 at 2 + 7 * 55 = 387.
std::size_t keyOffset(std::size_t slot) {
  return KEYS_OFFSET + KEY_SLOT_SIZE * (slot - 1);
}
std::size_t ptrOffset(std::size_t slot) {
  return PTRS_OFFSET + PTR_SIZE * slot;
}

}  // namespace

void encodeNode(const Node& node, NodeRecord& record) {
  record[LEVEL_OFFSET] = node.level;
  record[COUNT_OFFSET] = node.count;
  for (std::size_t i = 1; i <= MAX_KEYS; ++i) {
    const std::size_t at = keyOffset(i);
    record[at] = node.keys[i].length;
    for (std::size_t c = 0; c < PLATE_KEY_LENGTH; ++c) {
      record[at + 1 + c] = node.keys[i].chars[c];
    }
  }
  for (std::size_t k = 0; k <= MAX_KEYS; ++k) {
    const std::size_t at = ptrOffset(k);
    record[at] = static_cast<std::uint8_t>(node.ptrs[k] & 0xFF);
    record[at + 1] = static_cast<std::uint8_t>(node.ptrs[k] >> 8);
  }
  for (std::size_t b = 0; b < UNUSED_SIZE; ++b) {
    record[UNUSED_OFFSET + b] = node.unused[b];
  }
}

void decodeNode(const NodeRecord& record, Node& node) {
  decodeNode(NodeView(record), node);
}

void decodeNode(const NodeView& view, Node& node) {
  const std::uint8_t* record = view.bytes();
  node.level = record[LEVEL_OFFSET];
  node.count = record[COUNT_OFFSET];
  // The record has no bytes for slot 0; the reset keeps a reused Node from carrying an old key
  // there.
  node.keys[0] = PlateKey{};
  for (std::size_t i = 1; i <= MAX_KEYS; ++i) {
    const std::size_t at = keyOffset(i);
    node.keys[i].length = record[at];
    for (std::size_t c = 0; c < PLATE_KEY_LENGTH; ++c) {
      node.keys[i].chars[c] = record[at + 1 + c];
    }
  }
  for (std::size_t k = 0; k <= MAX_KEYS; ++k) {
    const std::size_t at = ptrOffset(k);
    node.ptrs[k] = static_cast<std::uint16_t>(record[at] | (record[at + 1] << 8));
  }
  for (std::size_t b = 0; b < UNUSED_SIZE; ++b) {
    node.unused[b] = record[UNUSED_OFFSET + b];
  }
}

PlateKey NodeView::key(std::size_t slot) const {
  const std::uint8_t* at = bytes_ + keyAt(slot);
  PlateKey key;
  key.length = at[0];
  for (std::size_t c = 0; c < PLATE_KEY_LENGTH; ++c) {
    key.chars[c] = at[1 + c];
  }
  return key;
}

bool isWrittenNode(const NodeView& node, int expectedLevel) {
  // The count must pass before the loop below, which it bounds to slots 1 to 56.
  if (!levelFits(node.level(), expectedLevel) || !countFits(node.count())) {
    return false;
  }
  // Every length fits when every length + 1 is below 8, that is when their
  // bitwise OR is: one pass, two keys a step, without a branch per key.
  static_assert(PLATE_KEY_LENGTH + 1 == 7);
  const std::size_t count = node.count();
  unsigned lengthsPlusOne = 0;
  std::size_t i = 1;
  for (; i < count; i += 2) {
    // The sums are wider than a byte, so a length of 255 gives 256, not 0, and is refused.
    lengthsPlusOne |= (node.keyLength(i) + 1u) | (node.keyLength(i + 1) + 1u);
  }
  // An odd count leaves its last key unpaired: with 3 keys the loop takes slots 1 and 2 and stops
  // at i = 3.
  if (i == count) {
    lengthsPlusOne |= node.keyLength(i) + 1u;
  }
  return lengthsPlusOne < 8;
}

}  // namespace patentes
