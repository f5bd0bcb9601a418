#include "index/tree_shape.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "index/plate_key.h"

namespace patentes {

namespace {

constexpr std::uint32_t NO_BRANCHES = UINT32_MAX;

// Sixteen bytes, compared lane by lane (GCC's and Clang's vectors, which
// compile to the machine's vector instructions or to plain ones).
using Lanes = std::uint8_t __attribute__((vector_size(16)));
constexpr std::size_t LANES = 16;

// The bounds of the byte at each place of a plate's slot: its length, then
// three capital letters and three digits.
constexpr std::array<std::uint8_t, KEY_SLOT_SIZE> PLATE_LEAST = {6, 'A', 'A', 'A', '0', '0', '0'};
constexpr std::array<std::uint8_t, KEY_SLOT_SIZE> PLATE_GREATEST = {6,   'Z', 'Z', 'Z',
                                                                    '9', '9', '9'};
static_assert(PLATE_KEY_LENGTH == 6 && KEY_SLOT_SIZE == 7);

// The 16 bytes of the key slots from KEYS_OFFSET + 16 * g on: group g.
constexpr std::size_t GROUPS = (KEY_SLOT_SIZE * MAX_KEYS + LANES - 1) / LANES;
static_assert(KEYS_OFFSET + LANES * GROUPS <= NODE_SIZE);

// The bounds of the bytes of each group, by their places in their slots,
// and the lanes in use of a last group of `n` bytes.
using LaneBytes = std::array<std::uint8_t, LANES>;
struct LaneBounds {
  std::array<LaneBytes, GROUPS> least{};
  std::array<LaneBytes, GROUPS> greatest{};
  std::array<LaneBytes, LANES> inUse{};
};

constexpr LaneBounds laneBounds() {
  LaneBounds bounds;
  for (std::size_t g = 0; g < GROUPS; ++g) {
    for (std::size_t lane = 0; lane < LANES; ++lane) {
      const std::size_t place = (LANES * g + lane) % KEY_SLOT_SIZE;
      bounds.least[g][lane] = PLATE_LEAST[place];
      bounds.greatest[g][lane] = PLATE_GREATEST[place];
    }
  }
  for (std::size_t n = 0; n < LANES; ++n) {
    for (std::size_t lane = 0; lane < n; ++lane) {
      bounds.inUse[n][lane] = 0xFF;
    }
  }
  return bounds;
}

constexpr LaneBounds LANE_BOUNDS = laneBounds();

Lanes lanesOf(const std::uint8_t* bytes) {
  Lanes lanes;
  std::memcpy(&lanes, bytes, LANES);
  return lanes;
}

// The lanes of group `g` of the record `bytes` outside the bounds of their
// places.
Lanes outsideInGroup(const std::uint8_t* bytes, std::size_t g) {
  const Lanes lanes = lanesOf(bytes + KEYS_OFFSET + LANES * g);
  return (lanes < lanesOf(LANE_BOUNDS.least[g].data())) |
         (lanes > lanesOf(LANE_BOUNDS.greatest[g].data()));
}

// True when keys 1 to `count` of `bytes` are all plates: 16 bytes of the key
// slots at a time, every byte within the bounds of its place in its slot.
bool allPlates(const std::uint8_t* bytes, std::size_t count) {
  const std::size_t length = KEY_SLOT_SIZE * count;
  const std::size_t whole = length / LANES;
  Lanes outside{};
  for (std::size_t g = 0; g < whole; ++g) {
    outside |= outsideInGroup(bytes, g);
  }
  if (const std::size_t rest = length % LANES; rest != 0) {
    outside |= outsideInGroup(bytes, whole) & lanesOf(LANE_BOUNDS.inUse[rest].data());
  }
  std::uint64_t halves[2];
  std::memcpy(halves, &outside, sizeof halves);
  return (halves[0] | halves[1]) == 0;
}

// The order of the plate in the slot at `at`: its length and its six
// characters as one big-endian number, which orders plates as the key order
// does.
std::uint64_t plateOrder(const std::uint8_t* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  if constexpr (std::endian::native == std::endian::little) {
    word = __builtin_bswap64(word);
  }
  return word >> 8;
}

// rankOf a plate whose plateOrder is `order`.
std::uint64_t rankOfPlate(std::uint64_t order) {
  return ((order << 16) & ~std::uint64_t{0xFFFF}) | PLATE_KEY_LENGTH;
}

// What RecordShape says of keys 1 to `count` of `bytes` (its links aside),
// and with `Ranks` their ranks into ranks[1..count]. When every key is a
// plate, as in every node that this program writes, the order is seen in one
// comparison of whole numbers a key; a node with another key is ranked key by
// key. Requires: countFits(count).
template <bool Ranks>
RecordShape rankKeys(const NodeView& node, std::size_t count,
                     std::array<std::uint64_t, MAX_KEYS + 1>& ranks) {
  RecordShape keys;
  const std::uint8_t* bytes = node.bytes();
  keys.plates = allPlates(bytes, count);
  bool ascend = true;
  if (keys.plates) {
    // Each pair of neighbours compared on its own, eight bytes a key, so that
    // no comparison waits for the one before it.
    const std::uint8_t* first = bytes + KEYS_OFFSET;
    bool descends = false;
    for (std::size_t i = 1; i < count; ++i) {
      const std::uint8_t* slot = first + KEY_SLOT_SIZE * (i - 1);
      descends |= plateOrder(slot) >= plateOrder(slot + KEY_SLOT_SIZE);
    }
    if constexpr (Ranks) {
      for (std::size_t i = 1; i <= count; ++i) {
        ranks[i] = rankOfPlate(plateOrder(first + KEY_SLOT_SIZE * (i - 1)));
      }
    }
    ascend = !descends;
    keys.first = rankOfPlate(plateOrder(first));
    keys.last = rankOfPlate(plateOrder(first + KEY_SLOT_SIZE * (count - 1)));
  } else {
    std::uint64_t previous = 0;
    for (std::size_t i = 1; i <= count; ++i) {
      const std::uint64_t rank = rankOf(node.key(i));
      ascend = ascend && keyLengthFits(node.keyLength(i)) && (i == 1 || previous < rank);
      previous = rank;
      if constexpr (Ranks) {
        ranks[i] = rank;
      }
    }
    keys.first = rankOf(node.key(1));
    keys.last = previous;
  }
  keys.atSplit = count == MAX_KEYS ? rankOf(node.key(SPLIT_KEY)) : 0;
  keys.ascend = ascend;
  return keys;
}

}  // namespace

Branches TreeShape::branches(std::uint32_t record, IndexFile& file, BranchRoom& room) const {
  const std::size_t count = shapes_[record].links.count;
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

void TreeShape::keepKeys(std::uint32_t record, const NodeView& node) {
  const RecordLinks links{node.level(), node.count(), node.ptr(0)};
  const std::size_t kept = separators_.size() / (MAX_KEYS + 1);
  std::array<std::uint64_t, MAX_KEYS + 1> ranks;
  RecordShape& shape = shapes_[record];
  if (countFits(links.count) && links.level > 0 && kept < KEPT_BRANCH_NODES) {
    shape = rankKeys<true>(node, links.count, ranks);
    // A whole block of MAX_KEYS + 1 for each: the blocks kept so far are
    // counted by the table's size.
    branchAt_[record] = static_cast<std::uint32_t>(separators_.size());
    for (std::size_t i = 0; i <= MAX_KEYS; ++i) {
      separators_.push_back(i == 0 || i > links.count ? 0 : ranks[i]);
      children_.push_back(i <= links.count ? node.ptr(i) : NodeAddress{0});
    }
  } else if (countFits(links.count)) {
    shape = rankKeys<false>(node, links.count, ranks);
  }
  shape.links = links;
  if (const std::uint32_t first = firstTailRecord(); record >= first) {
    decodeNode(node, tail_[record - first]);
  }
}

TreeShape readTreeShape(IndexFile& file, ShapeDetail detail) {
  TreeShape shape;
  shape.detail_ = detail;
  shape.fileRecords_ = file.size();
  shape.wholeRecords_ = file.holdsWholeRecords();
  const std::uint32_t kept = std::min(shape.fileRecords_, MAX_RECORDS);
  shape.records_ = kept;
  const std::uint32_t read = detail == ShapeDetail::LINKS ? shape.fileRecords_ : kept;
  if (detail == ShapeDetail::LINKS) {
    shape.links_.resize(kept);
  } else {
    shape.shapes_.resize(kept);
    shape.branchAt_.assign(kept, NO_BRANCHES);
    shape.tail_.resize(std::min<std::size_t>(kept, MAX_LEVELS + 1));
    // Room for the branches of every internal node that a tree of this
    // program's fill can have, so that the tables never move while they grow.
    const std::size_t internal =
        std::min<std::size_t>(kept / MIN_INTERNAL_KEYS + 1, KEPT_BRANCH_NODES);
    shape.separators_.reserve(internal * (MAX_KEYS + 1));
    shape.children_.reserve(internal * (MAX_KEYS + 1));
  }
  // Each record is viewed in place, never copied; the pass holds nothing that
  // a fault of the mapping would have to unwind (readInPlace).
  NodeRecord room;
  file.readInPlace([&] {
    for (std::uint32_t record = 0; record < read; ++record) {
      const NodeView node = file.viewRecordAt(record, room);
      shape.entries_ += node.count();
      if (record >= kept) {
        continue;
      }
      if (detail == ShapeDetail::LINKS) {
        shape.links_[record] = {node.level(), node.count(), node.ptr(0)};
      } else {
        shape.keepKeys(record, node);
      }
    }
  });
  return shape;
}

}  // namespace patentes
