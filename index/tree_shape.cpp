#include "index/tree_shape.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <thread>

#include "index/mapped_copy.h"
#include "index/plate_key.h"
#include "runtime/run_error.h"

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

// Sets what RecordShape says of keys 1 to `count` of `bytes` in `keys` (its
// links aside), and with `Ranks` their ranks into ranks[1..count]. When every
// key is a plate, as in every node that this program writes, the order is
// seen in one comparison of whole numbers a key; a node with another key is
// ranked key by key. `keys` is written field by field, never whole: a whole
// copy would read back stores still on their way. Requires: countFits(count).
template <bool Ranks>
void rankKeys(const NodeView& node, std::size_t count,
              std::array<std::uint64_t, MAX_KEYS + 1>& ranks, RecordShape& keys) {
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
}

}  // namespace

Branches TreeShape::keptBranches(std::uint32_t record) const {
  const std::uint32_t block = branchAt_[record];
  if (block == NO_BRANCHES) {
    return {};
  }
  const std::size_t at = std::size_t{block} * (MAX_KEYS + 1);
  return {shapes_[record].links.count, separators_.data() + at, children_.data() + at};
}

Branches TreeShape::branches(std::uint32_t record, IndexFile& file, BranchRoom& room) const {
  if (const Branches kept = keptBranches(record); kept.children != nullptr) {
    return kept;
  }
  const std::size_t count = shapes_[record].links.count;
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

void TreeShape::keepRecord(std::uint32_t record, const NodeView& node, BranchBlocks& blocks) {
  const RecordLinks links{node.level(), node.count(), node.ptr(0)};
  if (detail_ == ShapeDetail::LINKS) {
    links_[record] = links;
    return;
  }
  RecordShape& shape = shapes_[record];
  if (countFits(links.count)) {
    std::array<std::uint64_t, MAX_KEYS + 1> ranks;
    rankKeys<false>(node, links.count, ranks, shape);
    if (links.level > 0 && blocks.next < blocks.end) {
      keepBranches(record, node, blocks.next++);
    }
  }
  shape.links = links;
  if (const std::uint32_t first = firstTailRecord(); record >= first) {
    decodeNode(node, tail_[record - first]);
  }
}

void TreeShape::keepBranches(std::uint32_t record, const NodeView& node, std::uint32_t block) {
  const std::size_t count = node.count();
  std::array<std::uint64_t, MAX_KEYS + 1> ranks;
  RecordShape unused;
  rankKeys<true>(node, count, ranks, unused);
  branchAt_[record] = block;
  std::uint64_t* separators = separators_.data() + std::size_t{block} * (MAX_KEYS + 1);
  NodeAddress* children = children_.data() + std::size_t{block} * (MAX_KEYS + 1);
  for (std::size_t i = 0; i <= MAX_KEYS; ++i) {
    separators[i] = i == 0 || i > count ? 0 : ranks[i];
    children[i] = i <= count ? node.ptr(i) : NodeAddress{0};
  }
}

namespace {

// Parts of a pass run on threads of their own from this many records a part
// up, on at most MAX_PASS_THREADS threads, each with a small stack: a part
// allocates nothing and calls nothing deep.
constexpr std::uint32_t PART_RECORDS = 4096;
constexpr unsigned MAX_PASS_THREADS = 8;
// The branches that one part keeps at most: more than the internal nodes of a
// bulk-loaded full index (about 800), which all lie at its end.
constexpr std::size_t KEPT_BRANCH_NODES_A_PART = KEPT_BRANCH_NODES / 4;
constexpr std::size_t PART_STACK = std::size_t{256} << 10;

}  // namespace

TreeShape readTreeShape(IndexFile& file, ShapeDetail detail) {
  TreeShape shape;
  shape.detail_ = detail;
  shape.fileRecords_ = file.size();
  shape.wholeRecords_ = file.holdsWholeRecords();
  const std::uint32_t kept = std::min(shape.fileRecords_, MAX_RECORDS);
  shape.records_ = kept;
  const std::uint32_t read = detail == ShapeDetail::LINKS ? shape.fileRecords_ : kept;
  const std::uint8_t* mapped = file.mappedForPass(read);
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, MAX_PASS_THREADS);
  const std::uint32_t parts =
      mapped == nullptr ? 1 : std::clamp<std::uint32_t>(read / PART_RECORDS, 1, threads);
  // Each part's share of the branch blocks, in file order.
  std::array<TreeShape::BranchBlocks, MAX_PASS_THREADS> blocks{};
  std::array<std::uint32_t, MAX_PASS_THREADS + 1> bounds{};
  for (std::uint32_t i = 0; i <= parts; ++i) {
    bounds[i] = static_cast<std::uint32_t>(std::uint64_t{read} * i / parts);
  }
  std::uint32_t allBlocks = 0;
  if (detail == ShapeDetail::LINKS) {
    shape.links_.resize(kept);
  } else {
    shape.shapes_.resize(kept);
    shape.branchAt_.assign(kept, NO_BRANCHES);
    shape.tail_.resize(std::min<std::size_t>(kept, MAX_LEVELS + 1));
    for (std::uint32_t i = 0; i < parts; ++i) {
      const auto share = static_cast<std::uint32_t>(
          std::min<std::size_t>(bounds[i + 1] - bounds[i], KEPT_BRANCH_NODES_A_PART));
      blocks[i] = {allBlocks, allBlocks + share};
      allBlocks += share;
    }
    // Room for the worst case, of which only the blocks kept are touched.
    shape.separators_ = LargeTable<std::uint64_t>(std::size_t{allBlocks} * (MAX_KEYS + 1));
    shape.children_ = LargeTable<NodeAddress>(std::size_t{allBlocks} * (MAX_KEYS + 1));
  }
  NodeRecord room;
  if (parts == 1) {
    // Each record viewed in place, never copied; the pass holds nothing that
    // a fault of the mapping would have to unwind (readInPlace).
    file.readInPlace([&] {
      for (std::uint32_t record = 0; record < read; ++record) {
        const NodeView node = file.viewRecordAt(record, room);
        shape.entries_ += node.count();
        if (record < kept) {
          shape.keepRecord(record, node, blocks[0]);
        }
      }
    });
    return shape;
  }
  // A large mapped file: its records in parts, each on a thread of its own
  // (the first on this one) that views them straight on the mapping under a
  // guard of its own; then, on this thread, the records of count 0, each of
  // which may be one that the file no longer holds (IndexFile::mappedForPass).
  // A part: records [first, end) of the mapping, with its share of the branch
  // blocks. Each waits for `start`, so that no thread faults pages of the
  // mapping in while the next threads are still being made: making one
  // changes the process's mappings, which waits for the faults under way.
  struct Part {
    TreeShape* shape;
    const std::uint8_t* mapped;
    const std::atomic<bool>* start;
    std::uint32_t first;
    std::uint32_t end;
    std::uint32_t empty;  // records of count 0 read
    std::uint64_t entries;
    TreeShape::BranchBlocks blocks;
    bool whole;
  };
  const auto readPart = [](void* context) -> void* {
    Part& part = *static_cast<Part*>(context);
    part.start->wait(false, std::memory_order_acquire);
    part.whole = readMappingInPlace(
        part.mapped, std::size_t{part.end} * NODE_SIZE,
        [](void* inner) {
          Part& p = *static_cast<Part*>(inner);
          for (std::uint32_t record = p.first; record < p.end; ++record) {
            const NodeView node(p.mapped + std::size_t{record} * NODE_SIZE);
            const std::size_t count = node.count();
            p.entries += count;
            p.empty += count == 0 ? 1u : 0u;
            p.shape->keepRecord(record, node, p.blocks);
          }
        },
        &part);
    return nullptr;
  };
  std::atomic<bool> start{false};
  std::array<Part, MAX_PASS_THREADS> work{};
  std::array<pthread_t, MAX_PASS_THREADS> started{};
  std::array<bool, MAX_PASS_THREADS> onThread{};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, PART_STACK);
  for (std::uint32_t i = 0; i < parts; ++i) {
    work[i] = {&shape, mapped, &start, bounds[i], bounds[i + 1], 0, 0, blocks[i], false};
    onThread[i] = i > 0 && pthread_create(&started[i], &attributes, readPart, &work[i]) == 0;
  }
  pthread_attr_destroy(&attributes);
  start.store(true, std::memory_order_release);
  start.notify_all();
  for (std::uint32_t i = 0; i < parts; ++i) {
    if (!onThread[i]) {
      readPart(&work[i]);  // the first part, or one whose thread did not start
    }
  }
  bool whole = true;
  for (std::uint32_t i = 0; i < parts; ++i) {
    if (onThread[i]) {
      pthread_join(started[i], nullptr);
    }
    whole = whole && work[i].whole;
    shape.entries_ += work[i].entries;
  }
  if (!whole) {
    fail(ERROR_READ_SHORT);  // a whole page past the end of a file cut short
  }
  file.readInPlace([&] {
    for (std::uint32_t i = 0; i < parts; ++i) {
      for (std::uint32_t record = work[i].first; work[i].empty > 0 && record < work[i].end;
           ++record) {
        if (shape.links(record).count == 0) {
          (void)file.viewRecordAt(record, room);  // 100 when the file was cut short under it
        }
      }
    }
  });
  return shape;
}

}  // namespace patentes
