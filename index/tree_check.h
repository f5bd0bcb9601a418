// checkTree: every property that an index file written by this program has,
// checked in one walk by levels from record 0 over the shape that one pass
// over the file read (index/tree_shape.h), either of the file as it stands or
// of the file as recovery at open would leave it (index/recovery.h). The
// verifier, recovery, the reading tools and the tests all judge a file by
// this one walk, and the tools take the tree's levels from it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "index/index_file.h"
#include "index/node.h"
#include "index/tree_levels.h"
#include "index/tree_shape.h"

namespace patentes {

// What kind of property does not hold.
enum class FaultKind : std::uint8_t {
  PARTIAL_RECORD,        // the file's length is not a whole number of records
  TOO_MANY_RECORDS,      // more than 65,536 records
  CHILD_PAST_END,        // a child whose record number lies past the records
  REACHED_TWICE,         // a child already reached by another path
  LEVEL_OUT_OF_STEP,     // a level that is not one below the parent's
  COUNT_OUT_OF_RANGE,    // a count of 0 or above 56
  BELOW_FILL,            // fewer keys than a node in its place holds
  KEY_TOO_LONG,          // a key length above 6
  NOT_A_PLATE,           // a key that is not three capital letters and three digits
  KEY_OUT_OF_ORDER,      // a key not above the one before it
  KEY_OUT_OF_RANGE,      // a key outside the bounds that the separators above set
  SEPARATOR_NOT_LEAST,   // a separator that is not the least key of its subtree
  WRONG_NEXT_LEAF,       // a leaf's link that does not name the next leaf in key order
  UNREACHED,             // a record that no node reaches
  DROPPED_KEY_NOT_HELD,  // recovery: a key cut from a left half that no leaf after it holds
  DROPPED_CHILD_LOST,    // recovery: a child cut from a left half that the tree no longer reaches
  NO_ROOM_TO_ADOPT,      // recovery: a cut left half with no slot for the right half it adopts
};
inline constexpr std::size_t FAULT_KINDS = 17;

// One property that does not hold, and the record where it was found.
struct TreeViolation {
  std::uint32_t record;
  FaultKind kind;
  // Plain words, in Spanish like the program's texts, that hold no byte of
  // the file as it stands: a key's bytes outside printable ASCII are written
  // as \xhh and a backslash as two, as the tools show text from a file.
  std::string message;
};

// The faults that a check names at most; it counts the others by their kind.
inline constexpr std::size_t MAX_NAMED_FAULTS = 1000;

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

// What checkTree holds each key in use to.
enum class KeyRule : std::uint8_t {
  SHORT,  // a length of at most 6, as insertion and recovery take keys
  PLATE,  // a plate (isPlateKey), as every key that this program stores is
};

// What checkTree keeps of the faults it finds.
enum class FaultDetail : std::uint8_t {
  NAMED,    // every fault counted by its kind, the first MAX_NAMED_FAULTS with their messages
  VERDICT,  // sound or not: the walk stops at the first fault, which it names with no message
};

struct CheckRules {
  TreeView view = TreeView::AS_STORED;
  KeyRule keys = KeyRule::PLATE;
  FaultDetail detail = FaultDetail::NAMED;
};

// The rules that checkTree(file, view) applies: plates as stored (the
// verifier's view), keys of at most 6 as recovered (recovery's); faults
// named either way.
CheckRules rulesOf(TreeView view);

// What checkTree found: the faults, the figures of the tree and, with
// AS_RECOVERED, recovery's plan.
struct TreeCheck {
  std::vector<TreeViolation> violations;  // with NAMED, the first MAX_NAMED_FAULTS faults
  std::array<std::uint64_t, FAULT_KINDS> faultsOfKind{};  // every fault found, by kind
  std::uint64_t faults = 0;                               // every fault found
  std::uint32_t records = 0;                              // whole records in the file
  std::uint32_t levels = 0;                               // 0 for an empty index
  std::uint32_t leaves = 0;
  std::uint64_t keys = 0;  // keys held in the leaves
  RecoveryPlan plan;       // with AS_STORED: no rewrites, every record kept

  bool sound() const { return faults == 0; }
  // The faults of `kind` found.
  std::uint64_t faultsOf(FaultKind kind) const {
    return faultsOfKind[static_cast<std::size_t>(kind)];
  }
  // True when the view is sound and recovery has something to write.
  bool repairs() const { return sound() && (!plan.rewrites.empty() || plan.keptRecords < records); }
};

// Walks the index whose shape, read with ShapeDetail::KEYS from `file`
// (open), is `shape`, from record 0 down level by level, each level in key
// order, and checks: whole records only; levels falling by one from parent
// to child, so that every leaf lies at the same depth; counts and fill bounds
// (root 1 to 56, other leaves 28 to 56, other internal nodes 27 to 56); each
// key by `rules.keys`; keys strictly ascending within each node and within
// the bounds set by the separators above; each separator equal to the least
// key of its subtree; the leaf chain running through every leaf in key order
// and ending in 0; every record reached exactly once; at most 65,536 records
// (no record number reaches past them, so the records beyond are not
// walked). An empty file is a sound index with no keys. The nodes above the
// leaves of a level of 256 and more, while the tree is sound so far and no
// repair is planned, are checked with their leaves on up to eight threads,
// from the shape alone; then the walk goes on as it would have. When `levels` is not
// null it receives the nodes reached, level by level, and the records that no
// node reaches.
//
// With AS_RECOVERED it checks the same properties of the file with the
// repairs of recovery applied in memory, and returns those repairs in `plan`
// (see index/recovery.h for which they are); the figures are then those of
// the repaired tree. Either way it never writes. It reads again from `file`
// only what the shape leaves out: a node at fault, for its faults one by one;
// a left half that recovery cuts; a leaf that must show that it holds the
// keys of an unfinished split; and the branches of internal nodes past
// KEPT_BRANCH_NODES. Throws RunError only when such a read fails.
TreeCheck checkTree(const TreeShape& shape, IndexFile& file, const CheckRules& rules,
                    TreeLevels* levels = nullptr);

// Reads the shape of the index in `file` (open) with ShapeDetail::KEYS and
// checks it as above. Throws RunError when a read fails.
TreeCheck checkTree(IndexFile& file, const CheckRules& rules);

// checkTree(file, rulesOf(view)).
TreeCheck checkTree(IndexFile& file, TreeView view = TreeView::AS_STORED);

}  // namespace patentes
