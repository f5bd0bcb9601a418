#include "index/node_edit.h"

#include <cassert>
#include <cstring>

namespace patentes {

namespace {

std::uint8_t* keyAt(NodeRecord& record, std::size_t slot) {
  return record.data() + KEYS_OFFSET + KEY_SLOT_SIZE * (slot - 1);
}
std::uint8_t* ptrAt(NodeRecord& record, std::size_t k) {
  return record.data() + PTRS_OFFSET + PTR_SIZE * k;
}

void storeKey(NodeRecord& record, std::size_t slot, const PlateKey& key) {
  std::uint8_t* at = keyAt(record, slot);
  at[0] = key.length;
  std::memcpy(at + 1, key.chars.data(), PLATE_KEY_LENGTH);
}

void storePtr(NodeRecord& record, std::size_t k, std::uint16_t value) {
  std::uint8_t* at = ptrAt(record, k);
  at[0] = static_cast<std::uint8_t>(value & 0xFF);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

// Copies the pairs of slots first to last of `from` into `to` from slot `at`.
void copyPairs(NodeRecord& from, std::size_t first, std::size_t last, NodeRecord& to,
               std::size_t at) {
  const std::size_t pairs = last - first + 1;
  std::memcpy(keyAt(to, at), keyAt(from, first), pairs * KEY_SLOT_SIZE);
  std::memcpy(ptrAt(to, at), ptrAt(from, first), pairs * PTR_SIZE);
}

}  // namespace

std::size_t placePairInRecord(NodeRecord& record, std::size_t slot, const PlateKey& key,
                              std::uint16_t ref) {
  const std::size_t count = record[COUNT_OFFSET];
  assert(count < MAX_KEYS && slot >= 1 && slot <= (count > 1 ? count : 1));
  std::size_t at = count + 1;
  if (NodeView(record).compareKey(slot, key) > 0) {
    // The pairs from `slot` to the last in use move up by one slot.
    const std::size_t moved = count >= slot ? count - slot + 1 : 0;
    std::memmove(keyAt(record, slot + 1), keyAt(record, slot), moved * KEY_SLOT_SIZE);
    std::memmove(ptrAt(record, slot + 1), ptrAt(record, slot), moved * PTR_SIZE);
    at = slot;
  }
  storeKey(record, at, key);
  storePtr(record, at, ref);
  record[COUNT_OFFSET] = static_cast<std::uint8_t>(count + 1);
  return at;
}

RecordSplit splitRecord(NodeRecord& left, NodeRecord& right, std::uint32_t rightRecord,
                        std::size_t slot, const PlateKey& key, std::uint16_t ref) {
  assert(left[COUNT_OFFSET] == MAX_KEYS && slot >= 1 && slot <= MAX_KEYS);
  RecordSplit split;
  split.separator = NodeView(left).key(SPLIT_KEY);
  right.fill(0);
  right[LEVEL_OFFSET] = left[LEVEL_OFFSET];
  // A leaf's right half begins with the pair at SPLIT_KEY; an internal one
  // with the child at SPLIT_KEY, its key going up.
  const bool leaf = left[LEVEL_OFFSET] == 0;
  const std::size_t firstMoved = leaf ? SPLIT_KEY : SPLIT_KEY + 1;
  copyPairs(left, firstMoved, MAX_KEYS, right, 1);
  right[COUNT_OFFSET] = static_cast<std::uint8_t>(MAX_KEYS - firstMoved + 1);
  if (leaf) {
    std::memcpy(ptrAt(right, 0), ptrAt(left, 0), PTR_SIZE);  // the next-leaf link
    storePtr(left, 0, static_cast<std::uint16_t>(rightRecord));
  } else {
    std::memcpy(ptrAt(right, 0), ptrAt(left, SPLIT_KEY), PTR_SIZE);
  }
  left[COUNT_OFFSET] = static_cast<std::uint8_t>(LEFT_HALF_KEYS);
  // The pair's search slot on its side: slots above the cut move down by
  // firstMoved - 1; on the left the last slot in use is LEFT_HALF_KEYS.
  split.wentRight = slot > SPLIT_KEY;
  if (split.wentRight) {
    placePairInRecord(right, slot - (firstMoved - 1), key, ref);
  } else {
    placePairInRecord(left, slot < LEFT_HALF_KEYS ? slot : LEFT_HALF_KEYS, key, ref);
  }
  return split;
}

void growRootRecord(NodeRecord& root, const PlateKey& separator, std::uint16_t rightRecord,
                    std::uint32_t copyRecord) {
  ++root[LEVEL_OFFSET];
  root[COUNT_OFFSET] = 1;
  storeKey(root, 1, separator);
  storePtr(root, 0, static_cast<std::uint16_t>(copyRecord));
  storePtr(root, 1, rightRecord);
}

}  // namespace patentes
