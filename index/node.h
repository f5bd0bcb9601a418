// The node record: one 512-byte record of the index file, one B+ tree node.
//
// The record's layout, the meaning of its fields and the tree's invariants
// are told once, in docs/format.md ("The record"); the constants below mirror
// that offset table, and the static_asserts keep the two in step. Records are
// encoded and decoded with explicit little-endian loads and stores (node.cpp,
// NodeView), and no decoder trusts a record: counts and lengths are capped
// before they index anything.
#pragma once

#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "index/plate_key.h"

namespace patentes {

inline constexpr std::size_t NODE_SIZE = 512;
inline constexpr std::size_t MAX_KEYS = 56;   // key slots per node; 56 keys make it full
inline constexpr std::size_t SPLIT_KEY = 29;  // the slot at which a full node is divided

// Record offsets of the table in docs/format.md.
inline constexpr std::size_t LEVEL_OFFSET = 0;
inline constexpr std::size_t COUNT_OFFSET = 1;
inline constexpr std::size_t KEYS_OFFSET = 2;
inline constexpr std::size_t KEY_SLOT_SIZE = 1 + PLATE_KEY_LENGTH;
inline constexpr std::size_t PTRS_OFFSET = KEYS_OFFSET + MAX_KEYS * KEY_SLOT_SIZE;
inline constexpr std::size_t PTR_SIZE = 2;
inline constexpr std::size_t UNUSED_OFFSET = PTRS_OFFSET + (MAX_KEYS + 1) * PTR_SIZE;
inline constexpr std::size_t UNUSED_SIZE = 4;
static_assert(PTRS_OFFSET == 394 && UNUSED_OFFSET == 508);
static_assert(UNUSED_OFFSET + UNUSED_SIZE == NODE_SIZE);

// A record number within the index file.
using NodeAddress = std::uint16_t;
// The 16-bit value stored beside each key in a leaf; never interpreted.
using DataRef = std::uint16_t;

// Record numbers fit 16 bits: the file holds at most 65,536 records.
inline constexpr std::uint32_t MAX_RECORDS = 65536;

// Levels a tree may have. With every node but the root at least half full,
// 65,536 records hold at most five levels; a deeper tree is not one that this
// program wrote.
inline constexpr std::size_t MAX_LEVELS = 8;

// The fill that the split at SPLIT_KEY gives. A full node keeps the pairs
// below SPLIT_KEY; a leaf's right node takes the pairs from SPLIT_KEY up, an
// internal node's right node those above it (its key at SPLIT_KEY goes up).
// Neither half loses keys later, so these are the least counts of any node
// but the root, which holds 1 key at least.
inline constexpr std::size_t LEFT_HALF_KEYS = SPLIT_KEY - 1;
inline constexpr std::size_t MIN_LEAF_KEYS = MAX_KEYS - SPLIT_KEY + 1;
inline constexpr std::size_t MIN_INTERNAL_KEYS = MAX_KEYS - SPLIT_KEY;
static_assert(LEFT_HALF_KEYS == 28 && MIN_LEAF_KEYS == 28 && MIN_INTERNAL_KEYS == 27);
static_assert(MIN_LEAF_KEYS <= LEFT_HALF_KEYS && MIN_INTERNAL_KEYS <= LEFT_HALF_KEYS);
static_assert(SPLIT_KEY > 1 && SPLIT_KEY < MAX_KEYS);

// The `expectedLevel` of the root in the checks below: no parent fixes it,
// and any level below MAX_LEVELS fits.
inline constexpr int ROOT_LEVEL = -1;

// A decoded node. Slots are numbered as in the record: keys[1..56] (keys[0]
// is never used) and ptrs[0..56]. The decoded values are taken as they stand;
// `count` may exceed 56 in a record that this program did not write, and
// every reader must bound its loops by MAX_KEYS itself.
struct Node {
  std::uint8_t level = 0;
  std::uint8_t count = 0;
  std::array<PlateKey, MAX_KEYS + 1> keys{};
  std::array<std::uint16_t, MAX_KEYS + 1> ptrs{};
  std::array<std::uint8_t, UNUSED_SIZE> unused{};
};

using NodeRecord = std::array<std::uint8_t, NODE_SIZE>;

// A read-only view of the fields of a raw record, for the readers that look
// at a few of them (the count, the keys up to a slot, one pointer) and need
// not decode the whole: on a copy, or in place on the file's mapping
// (IndexFile::viewRecordAt). Like decodeNode it takes the bytes as they stand;
// slotsInUse bounds the count for the loops, and every accessor reads inside
// the record's 512 bytes for any slot in its range. Does not own the record.
class NodeView {
 public:
  explicit NodeView(const NodeRecord& record) : bytes_(record.data()) {}
  // A view of the NODE_SIZE bytes from `record`.
  explicit NodeView(const std::uint8_t* record) : bytes_(record) {}

  // The record's NODE_SIZE bytes, for readers that take several fields at
  // once (index/tree_shape.cpp); they must read no byte past them.
  const std::uint8_t* bytes() const { return bytes_; }

  std::uint8_t level() const { return bytes_[LEVEL_OFFSET]; }
  std::uint8_t count() const { return bytes_[COUNT_OFFSET]; }
  // The count, or MAX_KEYS when the count is above it.
  std::size_t slotsInUse() const { return count() > MAX_KEYS ? MAX_KEYS : count(); }

  // The length byte of keys[slot]. Requires: 1 <= slot <= MAX_KEYS.
  std::uint8_t keyLength(std::size_t slot) const { return bytes_[keyAt(slot)]; }
  // compareKeys(keys[slot], key). Requires: 1 <= slot <= MAX_KEYS.
  int compareKey(std::size_t slot, const PlateKey& key) const {
    const std::uint8_t* at = bytes_ + keyAt(slot);
    return compareKeyChars(at + 1, at[0], key.chars.data(), key.length);
  }
  // keys[slot] as a PlateKey. Requires: 1 <= slot <= MAX_KEYS.
  PlateKey key(std::size_t slot) const;
  // rankOf(keys[slot]) (index/plate_key.h), from one 8-byte load: keys
  // compare as their ranks do. Reads the slot's 7 bytes and the one after
  // it, which every slot has inside the record. Requires: 1 <= slot <= MAX_KEYS.
  std::uint64_t keyRank(std::size_t slot) const {
    const std::uint8_t* at = bytes_ + keyAt(slot);
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    if constexpr (std::endian::native == std::endian::little) {
      word = __builtin_bswap64(word);  // the length byte on top, then the characters
    }
    const std::size_t length = at[0] < PLATE_KEY_LENGTH ? at[0] : PLATE_KEY_LENGTH;
    return ((word << 8) & CHARACTERS_IN_USE[length]) | length;
  }
  // ptrs[k], little-endian. Requires: k <= MAX_KEYS.
  std::uint16_t ptr(std::size_t k) const {
    assert(k <= MAX_KEYS);
    const std::uint8_t* at = bytes_ + PTRS_OFFSET + PTR_SIZE * k;
    return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
  }

 private:
  // The bits of a rank that `length` characters fill, from the top.
  static constexpr std::uint64_t CHARACTERS_IN_USE[PLATE_KEY_LENGTH + 1] = {
      0,
      0xFF00000000000000u,
      0xFFFF000000000000u,
      0xFFFFFF0000000000u,
      0xFFFFFFFF00000000u,
      0xFFFFFFFFFF000000u,
      0xFFFFFFFFFFFF0000u,
  };
  static_assert(KEYS_OFFSET + KEY_SLOT_SIZE * MAX_KEYS + 1 <= NODE_SIZE);

  static std::size_t keyAt(std::size_t slot) {
    assert(slot >= 1 && slot <= MAX_KEYS);
    return KEYS_OFFSET + KEY_SLOT_SIZE * (slot - 1);
  }

  const std::uint8_t* bytes_;
};

// Writes all 512 bytes of `record` from `node`.
void encodeNode(const Node& node, NodeRecord& record);

// Fills every field of `node` from the 512 bytes of `record`. Never fails:
// validity is the reader's question (see slotsInUse).
void decodeNode(const NodeRecord& record, Node& node);
// The same, of the record that `view` shows.
void decodeNode(const NodeView& view, Node& node);

// Returns the number of slots of `node` that a reader may visit: its count,
// or MAX_KEYS when the count is above it.
inline std::size_t slotsInUse(const Node& node) {
  return node.count > MAX_KEYS ? MAX_KEYS : node.count;
}

// The checks of a node against what this program writes. A record that fails
// one of them cannot have been written here; a fill below leastKeys can only
// come from a file of other origin too, but readers need not refuse it.

// True for a count of 1 to MAX_KEYS: every node written holds a key.
constexpr bool countFits(std::size_t count) {
  return count >= 1 && count <= MAX_KEYS;
}
// True for a key length of at most PLATE_KEY_LENGTH.
constexpr bool keyLengthFits(std::size_t length) {
  return length <= PLATE_KEY_LENGTH;
}
// True when `level` fits a place whose parent requires `expectedLevel` (the
// parent's level minus one), or ROOT_LEVEL for record 0.
constexpr bool levelFits(std::size_t level, int expectedLevel) {
  return expectedLevel == ROOT_LEVEL ? level < MAX_LEVELS
                                     : level == static_cast<std::size_t>(expectedLevel);
}
// The least count of a node this program wrote: 1 for the root, otherwise
// MIN_LEAF_KEYS or MIN_INTERNAL_KEYS by `level`.
constexpr std::size_t leastKeys(bool root, std::size_t level) {
  return root ? 1 : (level == 0 ? MIN_LEAF_KEYS : MIN_INTERNAL_KEYS);
}

// The one check of a node on a path from record 0: its level fits
// `expectedLevel` (see levelFits), its count fits, and every key in use has a
// length that fits. The fill bounds are not part of it.
bool isWrittenNode(const NodeView& node, int expectedLevel);

}  // namespace patentes
