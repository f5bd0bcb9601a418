// The way down the tree and along its leaves: where a key falls in a node, the
// one key-directed descent from record 0 (descend; insertion and
// searchFromRoot, and through it the search tool and the tests, go down
// through it), the leftmost leaf and the walk along the leaf chain (the dump
// and the tests). The report and the tree check walk the one pass over the
// file instead (index/tree_shape.h).
//
// Every step reads the raw record and looks only at the fields it needs (see
// NodeView); nothing is decoded on the way down.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "index/index_file.h"
#include "index/node.h"

namespace patentes {

// Where a key falls in one node.
struct KeyPlace {
  // The search slot: the first slot in use whose key is not below the key, or
  // the last slot in use (1 in a node whose count is 0).
  std::size_t slot = 1;
  // keys[slot] equals the key. In an internal node this proves that the key
  // is in a leaf below: a separator is the least key of its subtree.
  bool equal = false;
  // The child slot of an internal node: slot - 1 when the key is below
  // keys[slot], slot otherwise (a key equal to a separator goes right of it).
  std::size_t child = 0;
};

// Returns where `key` falls in `node`, found by halving the slots in use
// (about six comparisons in a full node), reading slots 1 to
// node.slotsInUse() only (slot 1 when the count is 0). In a node whose keys
// ascend, as in every node this program writes, the slot is the first in use
// whose key is not below the key, or the last in use. In a record of other
// origin whose keys do not ascend it is some slot in use, not necessarily
// that one.
KeyPlace placeKey(const NodeView& node, const PlateKey& key);

// One level of a search from record 0.
struct SearchStep {
  NodeAddress record = 0;
  std::uint8_t level = 0;
  std::uint8_t count = 0;
  // The slot taken: the child slot in an internal node, the search slot in
  // the leaf.
  std::size_t slot = 0;
};

// How a search from record 0 ended.
enum class SearchEnd : std::uint8_t {
  FOUND,       // the leaf reached holds the key; `ref` is its DataRef
  NOT_FOUND,   // the leaf reached does not hold it
  PAST_END,    // the record to read next, `next`, is not a whole record of the file
  LEVEL_SKIP,  // the last step's level is not one below its parent's
  TOO_DEEP,    // MAX_LEVELS records were read and none was a leaf
};

// The path of a search: the records read, from record 0 down, and its end.
struct SearchPath {
  std::array<SearchStep, MAX_LEVELS> steps;
  std::size_t depth = 0;  // steps in use
  SearchEnd end = SearchEnd::NOT_FOUND;
  DataRef ref = 0;         // for FOUND
  std::uint32_t next = 0;  // for PAST_END: the record past the end (0 in an empty file)

  bool found() const { return end == SearchEnd::FOUND; }
};

// How a descent from record 0 ended.
enum class DescentEnd : std::uint8_t {
  LEAF,        // the leaf where the key belongs was reached and visited
  STOPPED,     // the visit of a record returned false
  PAST_END,    // the record to read next is not a whole record of the file
  LEVEL_SKIP,  // a child's level is not one below its parent's
  TOO_DEEP,    // MAX_LEVELS records were read and none was a leaf
};

// One record of a descent, as the visit sees it.
struct DescentLevel {
  std::size_t depth = 0;  // 0 for record 0
  NodeAddress record = 0;
  KeyPlace place;  // where the key falls in it
};

// The one key-directed descent of the code: from record 0 down through the
// child where `key` belongs (KeyPlace::child) to a leaf. Each record is got
// as `read(depth, record)`, a NodeView of the caller's (a copy that it keeps
// for the path, as insertion does, or a view in place, as searchFromRoot
// takes), and passed to `visit(const DescentLevel&, const NodeView&)`, which
// returns false to stop there; a record whose level is not one below its
// parent's is visited before the descent ends at it. `records` is any source
// of whole records with `std::uint32_t size()`, such as IndexFile. Reads at
// most MAX_LEVELS records, only records below size(), and checks each child's
// level against its parent's, so no file makes it loop or read outside a
// record; counts and key lengths are taken as they stand (see placeKey). Sets
// `next` to the record past the end for PAST_END. Throws only what `read`
// throws.
template <typename Records, typename Read, typename Visit>
DescentEnd descend(Records& records, const PlateKey& key, Read&& read, Visit&& visit,
                   std::uint32_t& next);

// Record `record` of `records` as a view: in place through viewRecordAt where
// `records` has it (IndexFile), else copied into `room` by readRecordAt.
template <typename Records>
NodeView viewOfRecord(Records& records, std::uint32_t record, NodeRecord& room) {
  if constexpr (requires { records.viewRecordAt(record, room); }) {
    return records.viewRecordAt(record, room);
  } else {
    records.readRecordAt(record, room);
    return NodeView(room);
  }
}

// Searches `key` from record 0 down as insertion descends (descend), viewing
// each record (viewOfRecord: in place inside IndexFile::readInPlace). `records`
// is any source of whole records with `std::uint32_t size()` (the whole
// records it has) and `readRecordAt(record, NodeRecord&)`, such as IndexFile.
// Holds nothing with a destructor while it reads. Reads at
// most MAX_LEVELS records and only records below size(): a child past them
// ends the search (PAST_END), as does a child whose level is not one below its
// parent's (LEVEL_SKIP), so no file makes it loop or read outside a record.
// Counts and key lengths are taken as they stand (see placeKey). Throws only
// what readRecordAt throws.
template <typename Records>
SearchPath searchFromRoot(Records& records, const PlateKey& key);

// Where the leftmost leaf lies and what it holds: the end of the path from
// record 0 through ptrs[0].
struct LeafAt {
  NodeAddress record = 0;
  NodeRecord bytes;
};

// Reads the leftmost leaf of `file` (open, at least one record) into `leaf`,
// down from record 0 through ptrs[0]. Throws RunError 100 when a record on the
// way is not a whole record of the file, ERROR_CORRUPT_INDEX when a child's
// level is not one below its parent's (so at most 256 records are read).
void readLeftmostLeaf(IndexFile& file, LeafAt& leaf);

// A walk along the leaf chain from the leftmost leaf, following ptrs[0] of
// each leaf until it is 0.
class LeafWalk {
 public:
  // Starts at the leftmost leaf (see readLeftmostLeaf, which throws as it
  // does). `records` is the file's record count, which bounds the walk.
  LeafWalk(IndexFile& file, std::uint32_t records);

  // The leaf the walk is at.
  NodeView leaf() const { return NodeView(leaf_.bytes); }
  NodeAddress record() const { return leaf_.record; }
  // Leaves read so far, the current one included.
  std::uint32_t leaves() const { return leaves_; }

  // Moves to the next leaf and returns true, or returns false at the end of
  // the chain (a next-leaf link of 0), staying where it is. Throws RunError
  // 100 when the next leaf is not a whole record of the file, and
  // ERROR_CORRUPT_INDEX when the chain has run through more leaves than the
  // file has records (it passes some leaf twice).
  bool next();

 private:
  IndexFile& file_;
  std::uint32_t records_;
  std::uint32_t leaves_ = 1;
  LeafAt leaf_;
};

// --- implementation of the template above ---

template <typename Records, typename Read, typename Visit>
DescentEnd descend(Records& records, const PlateKey& key, Read&& read, Visit&& visit,
                   std::uint32_t& next) {
  const std::uint32_t size = records.size();
  std::uint32_t record = 0;
  int parentLevel = -1;  // none above record 0
  for (std::size_t depth = 0; depth < MAX_LEVELS; ++depth) {
    if (record >= size) {
      next = record;
      return DescentEnd::PAST_END;
    }
    const NodeView node = read(depth, record);
    const DescentLevel level{depth, static_cast<NodeAddress>(record), placeKey(node, key)};
    if (!visit(level, node)) {
      return DescentEnd::STOPPED;
    }
    if (parentLevel >= 0 && node.level() + 1 != parentLevel) {
      return DescentEnd::LEVEL_SKIP;
    }
    if (node.level() == 0) {
      return DescentEnd::LEAF;
    }
    parentLevel = node.level();
    record = node.ptr(level.place.child);
  }
  return DescentEnd::TOO_DEEP;
}

template <typename Records>
SearchPath searchFromRoot(Records& records, const PlateKey& key) {
  SearchPath path;
  NodeRecord room;
  bool found = false;
  const DescentEnd end = descend(
      records, key,
      [&](std::size_t, std::uint32_t record) { return viewOfRecord(records, record, room); },
      [&](const DescentLevel& level, const NodeView& node) {
        const bool leaf = node.level() == 0;
        path.steps[level.depth] = {level.record, node.level(), node.count(),
                                   leaf ? level.place.slot : level.place.child};
        path.depth = level.depth + 1;
        if (leaf) {
          found = level.place.equal;
          path.ref = found ? node.ptr(level.place.slot) : 0;
        }
        return true;
      },
      path.next);
  switch (end) {
    case DescentEnd::LEAF:
      path.end = found ? SearchEnd::FOUND : SearchEnd::NOT_FOUND;
      break;
    case DescentEnd::PAST_END:
      path.end = SearchEnd::PAST_END;
      break;
    case DescentEnd::LEVEL_SKIP:
      path.end = SearchEnd::LEVEL_SKIP;
      break;
    case DescentEnd::TOO_DEEP:
    case DescentEnd::STOPPED:
      path.end = SearchEnd::TOO_DEEP;
      break;
  }
  return path;
}

}  // namespace patentes
