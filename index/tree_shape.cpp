#include "index/tree_shape.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "index/plate_key.h"

namespace patentes {

namespace {

constexpr std::uint32_t NO_BRANCHES = UINT32_MAX;

// The 8 bytes at `at` as a little-endian number: a key slot's length byte in
// the low byte, its six characters above it, and one byte of what follows.
std::uint64_t loadLittleEndian(const std::uint8_t* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  if constexpr (std::endian::native == std::endian::big) {
    word = __builtin_bswap64(word);
  }
  return word;
}

// Bytes 0 to 6 of a little-endian word whose byte b is bytes[b] (byte 7 zero).
constexpr std::uint64_t wordOf(const std::array<std::uint8_t, 7>& bytes) {
  std::uint64_t word = 0;
  for (std::size_t b = 7; b-- > 0;) {
    word = (word << 8) | bytes[b];
  }
  return word;
}

// The bounds of each byte of a plate's slot: its length, then three capital
// letters and three digits.
constexpr std::array<std::uint8_t, 7> PLATE_LEAST = {6, 'A', 'A', 'A', '0', '0', '0'};
constexpr std::array<std::uint8_t, 7> PLATE_GREATEST = {6, 'Z', 'Z', 'Z', '9', '9', '9'};

constexpr std::array<std::uint8_t, 7> added(const std::array<std::uint8_t, 7>& bounds,
                                            std::uint8_t base) {
  std::array<std::uint8_t, 7> bytes{};
  for (std::size_t b = 0; b < bytes.size(); ++b) {
    bytes[b] = static_cast<std::uint8_t>(base - bounds[b]);
  }
  return bytes;
}

constexpr std::uint64_t SLOT_BYTES = 0x00FF'FFFF'FFFF'FFFF;
constexpr std::uint64_t SLOT_TOPS = 0x0080'8080'8080'8080;
// Added to a slot's bytes (each below 0x80, so no byte carries into the
// next): the top bit of a byte is then set exactly when it is at least its
// least, and exactly when it is above its greatest.
constexpr std::uint64_t TO_LEAST = wordOf(added(PLATE_LEAST, 0x80));
constexpr std::uint64_t PAST_GREATEST = wordOf(added(PLATE_GREATEST, 0x7F));

// Zero exactly when the slot whose bytes begin `word` holds a plate: every
// byte below 0x80, at least its least and at most its greatest. Branch-free,
// so that a pass over the keys of a node makes no decision per key.
std::uint64_t notAPlate(std::uint64_t word) {
  const std::uint64_t slot = word & SLOT_BYTES;
  return (slot | ~(slot + TO_LEAST) | (slot + PAST_GREATEST)) & SLOT_TOPS;
}

// rankOf the key of the slot whose bytes begin `word`, when its length is 6.
std::uint64_t rankOfSix(std::uint64_t word) {
  std::uint64_t bigEndian = word;
  if constexpr (std::endian::native == std::endian::little) {
    bigEndian = __builtin_bswap64(word);
  }
  return ((bigEndian << 8) & ~std::uint64_t{0xFFFF}) | PLATE_KEY_LENGTH;
}

// The ranks of keys 1 to `count` of `bytes` into ranks[1..count], and what
// RecordKeys says of them. Requires: countFits(count).
RecordKeys rankKeys(const NodeRecord& bytes, std::size_t count,
                    std::array<std::uint64_t, MAX_KEYS + 1>& ranks) {
  RecordKeys keys;
  const std::uint8_t* slot = bytes.data() + KEYS_OFFSET;
  std::uint64_t faults = 0;
  bool ascend = true;
  for (std::size_t i = 1; i <= count; ++i, slot += KEY_SLOT_SIZE) {
    const std::uint64_t word = loadLittleEndian(slot);
    faults |= notAPlate(word);
    ranks[i] = rankOfSix(word);
    ascend &= i == 1 || ranks[i - 1] < ranks[i];
  }
  keys.plates = faults == 0;
  if (!keys.plates) {
    // Some key is no plate, so the ranks above need not be the keys': the
    // keys one by one.
    const NodeView node(bytes);
    ascend = true;
    for (std::size_t i = 1; i <= count; ++i) {
      ranks[i] = rankOf(node.key(i));
      ascend = ascend && keyLengthFits(node.keyLength(i)) && (i == 1 || ranks[i - 1] < ranks[i]);
    }
  }
  keys.ascend = ascend;
  keys.first = ranks[1];
  keys.last = ranks[count];
  keys.atSplit = count == MAX_KEYS ? ranks[SPLIT_KEY] : 0;
  return keys;
}

}  // namespace

Branches TreeShape::branches(std::uint32_t record, IndexFile& file, BranchRoom& room) const {
  const std::size_t count = links_[record].count;
  if (const std::uint32_t at = branchAt_[record]; at != NO_BRANCHES) {
    return {count, separators_.data() + at, children_.data() + at};
  }
  NodeRecord bytes;
  file.readRecordAt(record, bytes);
  const NodeView node(bytes);
  const std::size_t inUse = std::min<std::size_t>(node.slotsInUse(), count);
  for (std::size_t i = 0; i <= inUse; ++i) {
    room.separators[i] = i == 0 ? 0 : rankOf(node.key(i));
    room.children[i] = node.ptr(i);
  }
  return {inUse, room.separators.data(), room.children.data()};
}

const Node* TreeShape::tailNode(std::uint32_t record) const {
  const std::uint32_t first = firstTailRecord();
  return record >= first && record < records() ? &tail_[record - first] : nullptr;
}

void TreeShape::keepKeys(std::uint32_t record, const NodeRecord& bytes) {
  const RecordLinks& links = links_[record];
  if (countFits(links.count)) {
    std::array<std::uint64_t, MAX_KEYS + 1> ranks;
    keys_[record] = rankKeys(bytes, links.count, ranks);
    const std::size_t kept = separators_.size() / (MAX_KEYS + 1);
    if (links.level > 0 && kept < KEPT_BRANCH_NODES) {
      // A whole block of MAX_KEYS + 1 for each: the blocks kept so far are
      // counted by the table's size.
      branchAt_[record] = static_cast<std::uint32_t>(separators_.size());
      const NodeView node(bytes);
      for (std::size_t i = 0; i <= MAX_KEYS; ++i) {
        separators_.push_back(i == 0 || i > links.count ? 0 : ranks[i]);
        children_.push_back(i <= links.count ? node.ptr(i) : NodeAddress{0});
      }
    }
  }
  if (const std::uint32_t first = firstTailRecord(); record >= first) {
    decodeNode(bytes, tail_[record - first]);
  }
}

TreeShape readTreeShape(IndexFile& file, ShapeDetail detail) {
  TreeShape shape;
  shape.fileRecords_ = file.size();
  shape.wholeRecords_ = file.holdsWholeRecords();
  const std::uint32_t kept = std::min(shape.fileRecords_, MAX_RECORDS);
  const std::uint32_t read = detail == ShapeDetail::LINKS ? shape.fileRecords_ : kept;
  shape.links_.resize(kept);
  if (detail == ShapeDetail::KEYS) {
    shape.keys_.resize(kept);
    shape.branchAt_.assign(kept, NO_BRANCHES);
    shape.tail_.resize(std::min<std::size_t>(kept, MAX_LEVELS + 1));
  }
  NodeRecord bytes;
  for (std::uint32_t record = 0; record < read; ++record) {
    file.readRecordAt(record, bytes);
    const NodeView node(bytes);
    shape.entries_ += node.count();
    if (record >= kept) {
      continue;
    }
    shape.links_[record] = {node.level(), node.count(), node.ptr(0)};
    if (detail == ShapeDetail::KEYS) {
      shape.keepKeys(record, bytes);
    }
  }
  return shape;
}

}  // namespace patentes
