// The node record: one 512-byte record of the index file, one B+ tree node.
//
// Record layout (little-endian words, no padding):
//
//   offset  size  field
//   ------  ----  ----------------------------------------------------------
//        0     1  level     0 for a leaf; one more than its children's level
//        1     1  count     keys in use, 0 to 56
//        2   392  keys[1..56], 7 bytes each: length byte, 6 character bytes
//                 (keys[i] at 2 + 7 * (i - 1): keys[1] at 2, keys[56] at 387)
//      394   114  ptrs[0..56], 2 bytes each (ptrs[k] at 394 + 2 * k)
//      508     4  unused
//
// In a leaf, ptrs[0] is the record number of the next leaf (0 for the last)
// and ptrs[i] the DataRef of keys[i]. In an internal node, ptrs[0] is the
// child below keys[1] and ptrs[i] the child holding keys[i] up to keys[i+1].
// keys[i] and ptrs[i] move together; ptrs[0] never moves with a key.
//
// The index file is a headerless sequence of these records; record n starts at
// byte n * 512 and record 0 is always the root.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "index/plate_key.h"

namespace patentes {

inline constexpr std::size_t NODE_SIZE = 512;
inline constexpr std::size_t MAX_KEYS = 56;   // key slots per node; 56 keys make it full
inline constexpr std::size_t SPLIT_KEY = 29;  // the slot at which a full node is divided

// Record offsets of the table above.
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

// Writes all 512 bytes of `record` from `node`.
void encodeNode(const Node& node, NodeRecord& record);

// Fills every field of `node` from the 512 bytes of `record`. Never fails:
// validity is the reader's question (see slotsInUse).
void decodeNode(const NodeRecord& record, Node& node);

// Returns the number of slots of `node` that a reader may visit: its count,
// or MAX_KEYS when the count is above it.
inline std::size_t slotsInUse(const Node& node) {
  return node.count > MAX_KEYS ? MAX_KEYS : node.count;
}

}  // namespace patentes
