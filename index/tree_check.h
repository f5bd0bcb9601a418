// checkTree: every property that an index file written by this program has,
// checked in one walk from record 0 in key order, either of the file as it
// stands or of the file as recovery at open would leave it (index/recovery.h).
// The verifier, recovery and the tests all judge a file by this one walk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "index/index_file.h"
#include "index/node.h"

namespace patentes {

// One property that does not hold, and the record where it was found.
struct TreeViolation {
  std::uint32_t record;
  std::string message;  // plain words, in Spanish like the program's texts
};

// One record that recovery rewrites in place, with its whole new content.
struct RecordRepair {
  std::uint32_t record = 0;
  Node node;         // the record as recovery writes it
  bool cut = false;  // a left half of an unfinished split, cut back to its keys below the bound
  bool relinked = false;      // a leaf whose next-leaf link changes, to node.ptrs[0]
  std::uint32_t adopted = 0;  // separators added for right halves that no node reached yet
};

// What recovery writes to set a file right: the rewrites, parents before
// their children (the order in which they are written), then the cut of the
// records from keptRecords to the end, which no node reaches.
struct RecoveryPlan {
  std::vector<RecordRepair> rewrites;
  std::uint32_t keptRecords = 0;
  // Keys of the records cut off that no leaf of the tree holds: at most one,
  // the key of the insertion that was stopped, which it never stored.
  std::uint32_t unheldKeys = 0;
};

// Which file checkTree judges.
enum class TreeView : std::uint8_t {
  AS_STORED,     // the file as it stands
  AS_RECOVERED,  // the file as recovery at open would leave it
};

// What checkTree found: the faults, the figures of the tree and, with
// AS_RECOVERED, recovery's plan.
struct TreeCheck {
  std::vector<TreeViolation> violations;
  std::uint32_t records = 0;  // whole records in the file
  std::uint32_t levels = 0;   // 0 for an empty index
  std::uint32_t leaves = 0;
  std::uint64_t keys = 0;  // keys held in the leaves
  RecoveryPlan plan;       // with AS_STORED: no rewrites, every record kept

  bool sound() const { return violations.empty(); }
  // True when the view is sound and recovery has something to write.
  bool repairs() const { return sound() && (!plan.rewrites.empty() || plan.keptRecords < records); }
};

// Reads the index in `file` (open) from record 0 down, in key order, and
// checks: whole records only; levels falling by one from parent to child, so
// that every leaf lies at the same depth; counts and fill bounds (root 1 to
// 56, other leaves 28 to 56, other internal nodes 27 to 56); key lengths; keys
// strictly ascending within each node and within the bounds set by the
// separators above; each separator equal to the least key of its subtree; the
// leaf chain running through every leaf in key order and ending in 0; every
// record reached exactly once; at most 65,536 records (no record number
// reaches past them, so the records beyond are not walked). An empty file is a
// sound index with no keys.
//
// With AS_RECOVERED it checks the same properties of the file with the
// repairs of recovery applied in memory, and returns those repairs in `plan`
// (see index/recovery.h for which they are); the figures are then those of
// the repaired tree. Either way it never writes, reads only records inside
// the file, each at most once, and throws RunError only when a read fails.
TreeCheck checkTree(IndexFile& file, TreeView view = TreeView::AS_STORED);

}  // namespace patentes
