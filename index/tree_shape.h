// TreeShape: what one pass over an index file, reading each record once in
// file order, keeps of every record: enough for the report to follow the
// leftmost path and the leaf chain in memory, and for the tree check to walk
// the tree by levels and judge every sound node without reading it again
// (index/tree_check.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "index/index_file.h"
#include "index/large_pages.h"
#include "index/node.h"

namespace patentes {

// How much of each record a pass keeps.
enum class ShapeDetail : std::uint8_t {
  LINKS,  // level, count and ptrs[0]: four bytes a record
  KEYS,   // what the tree check needs: see RecordShape, Branches and tailNode
};

// Level, count and ptrs[0] of one record, as stored.
struct RecordLinks {
  std::uint8_t level = 0;
  std::uint8_t count = 0;
  NodeAddress link = 0;  // the next leaf in a leaf, the leftmost child in an internal node
};

// What the tree check needs of one record: its links and, when its count
// fits (1 to 56), of its keys, as key ranks (rankOf), all zero otherwise.
struct RecordShape {
  std::uint64_t first = 0;    // keys[1]
  std::uint64_t last = 0;     // keys[count]
  std::uint64_t atSplit = 0;  // keys[SPLIT_KEY] when count is MAX_KEYS, else 0
  RecordLinks links;
  bool ascend = false;  // every key's length fits and the keys ascend strictly
  bool plates = false;  // every key is a plate (isPlateKey)
};

// The separators and children of an internal node whose count fits:
// separators[i] the rank of keys[i] for i = 1 to count (separators[0] is
// unused), children[i] = ptrs[i] for i = 0 to count.
struct Branches {
  std::size_t count = 0;
  const std::uint64_t* separators = nullptr;
  const NodeAddress* children = nullptr;
};

// Room for the branches of one internal node that the shape does not keep.
struct BranchRoom {
  std::array<std::uint64_t, MAX_KEYS + 1> separators{};
  std::array<NodeAddress, MAX_KEYS + 1> children{};
};

// The branches of this many internal nodes at most are kept by a pass in one
// part, more than any tree of 65,536 records that this program writes has
// (every node but the root has 28 children or keys at least, so at most about
// 2,400 of them are internal), and of a quarter as many by each part of a pass
// in parts, wherever its internal nodes lie (a bulk-loaded full index has
// about 800, all at its end); those of further internal records are read
// again when asked for.
inline constexpr std::size_t KEPT_BRANCH_NODES = 4096;

class TreeShape {
 public:
  // Whole records in the file (IndexFile::size).
  std::uint32_t fileRecords() const { return fileRecords_; }
  // False when the file ends in a partial record.
  bool wholeRecords() const { return wholeRecords_; }
  // The records kept: the first min(fileRecords, MAX_RECORDS).
  std::uint32_t records() const { return records_; }
  // The sum of the counts, as stored, of every record read (see readTreeShape).
  std::uint64_t entries() const { return entries_; }
  // What the pass kept of each record.
  ShapeDetail detail() const { return detail_; }

  // Requires: record < records().
  const RecordLinks& links(std::uint32_t record) const {
    return detail_ == ShapeDetail::LINKS ? links_[record] : shapes_[record].links;
  }
  // Requires: record < records(), a shape read with ShapeDetail::KEYS.
  const RecordShape& record(std::uint32_t record) const { return shapes_[record]; }

  // The branches of `record`, an internal node whose count fits, out of the
  // shape or, when it did not keep them, read again from `file` into `room`.
  // Requires: a shape of `file` read with ShapeDetail::KEYS, record <
  // records(), links(record) of level 1 or more and a count that fits.
  // Throws what IndexFile::readRecordAt throws.
  Branches branches(std::uint32_t record, IndexFile& file, BranchRoom& room) const;
  // The branches of `record` as branches() gives them when the shape kept
  // them; null tables when it did not. Reads nothing: it may be called from
  // several threads at once. Requires as for branches().
  Branches keptBranches(std::uint32_t record) const;

  // The first of the records whose whole content the shape keeps: the last
  // min(records(), MAX_LEVELS + 1) records, which one insertion can have
  // appended. Requires: ShapeDetail::KEYS.
  std::uint32_t firstTailRecord() const {
    return records() - static_cast<std::uint32_t>(tail_.size());
  }
  // The decoded content of `record`, or nullptr when it is not among them.
  const Node* tailNode(std::uint32_t record) const;

 private:
  friend TreeShape readTreeShape(IndexFile& file, ShapeDetail detail);
  // The blocks of the branch tables that one part of a pass fills, in file
  // order: blocks `next` to `end` - 1 are still free.
  struct BranchBlocks {
    std::uint32_t next = 0;
    std::uint32_t end = 0;
  };
  // Keeps what the detail asks of `record`, viewed as `node`, and with KEYS
  // the branches of an internal node whose count fits while `blocks` has
  // room: records and blocks of its own only, so that parts of the pass on
  // threads of their own may call it for records of their own.
  void keepRecord(std::uint32_t record, const NodeView& node, BranchBlocks& blocks);
  void keepBranches(std::uint32_t record, const NodeView& node, std::uint32_t block);

  ShapeDetail detail_ = ShapeDetail::LINKS;
  std::uint32_t fileRecords_ = 0;
  std::uint32_t records_ = 0;
  bool wholeRecords_ = true;
  std::uint64_t entries_ = 0;
  std::vector<RecordLinks, LargePageAllocator<RecordLinks>> links_;   // with LINKS
  std::vector<RecordShape, LargePageAllocator<RecordShape>> shapes_;  // with KEYS
  // Per record: its block in the two below, or NO_BRANCHES. A block holds
  // MAX_KEYS + 1 entries; only the blocks that the pass filled are written.
  std::vector<std::uint32_t, LargePageAllocator<std::uint32_t>> branchAt_;
  LargeTable<std::uint64_t> separators_;
  LargeTable<NodeAddress> children_;
  std::vector<Node> tail_;
};

// Reads the index in `file` (open) once, every record in file order viewed in
// place (IndexFile::readInPlace and viewRecordAt, which copy a record only
// where the file is not mapped; a mapped file of 8,192 records and more in up
// to eight parts on threads of their own, IndexFile::mappedForPass), and keeps
// `detail` of the first MAX_RECORDS. With LINKS it reads every whole record,
// so that entries() covers the whole file; with KEYS only the records it
// keeps. A partial last record is not read; the shape says it is there.
// Memory: 4 bytes a record with LINKS; with KEYS 36, plus about 600 a kept
// internal node and the tail's nodes.
// Throws what readRecordAt throws (100 when the file was cut short meanwhile).
TreeShape readTreeShape(IndexFile& file, ShapeDetail detail);

}  // namespace patentes
