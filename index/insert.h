// Key insertion into the B+ tree of an IndexFile, with node splits and root
// growth.
//
// An insertion is three loops over its path, the one piece of its state. It
// reads one record per level from record 0 down (refusing a stale left half,
// I5), then changes in memory, from the leaf up, the nodes
// that take the pair or split, and only then writes: it appends every record
// it adds, and after that it rewrites records in place.
//
// The writes of one insertion, in order. Let the path be N0 (record 0) down
// to the leaf, the lowest k nodes of it full (so they split), and F the node
// above them that takes the separator, or none when every node splits and the
// root grows:
//   a. the right node of each split, bottom up, each appended at the end;
//   b. when the root grows, the copy of its left half, appended at the end;
//   c. record 0: the new root when it grew, else N0 if it changed;
//   d. then, top down, every other node of the path that changed: F, then the
//      left half of each split.
//
// Invariants, with why each holds:
//   I1. Nothing is written until every record of the path has been read and
//       checked and every change is made in memory. A duplicate, INSERT_FULL
//       and a record that this program cannot have written (150) therefore
//       write nothing. [insertKey writes only after changeInMemory returns.]
//   I2. Appends take record numbers from the file's record count when the
//       insertion began, up: they never touch a record that a node reaches.
//       Every record a node reaches lies below that count, since each was
//       appended by an earlier insertion before the rewrite that named it.
//   I3. Every write is one whole 512-byte record, and each record is written
//       at most once per insertion. A stop (a kill, a failed write) falls
//       between two writes; a record is then either as it was or as this
//       insertion means it, never a mix. (A power loss may tear a write; that
//       is outside what these invariants cover.)
//   I4. From record 0, every key that the tree held before the insertion is
//       found after a stop at any point. During a and b nothing reached has
//       changed (I2). During c and d, each record reached holds its old or its
//       new content (I3), the appended records are complete before the first
//       rewrite, and parents are rewritten before their children: a search
//       either takes a parent's old content, which routes as before, or its
//       new content, which routes the keys from the separator up to the right
//       node (appended, complete) and the others to the left half, whose old
//       content holds all of them too.
//   I5. A stale left half is a node whose parent already counts its right
//       node (the parent's rewrite came) while it still holds its old content
//       (its own rewrite did not). Its last key in use is then not below the
//       least key of its right neighbour in the parent; every key of it from
//       that bound up is also in that neighbour, which is its right node; and
//       when it is a leaf its next-leaf link still passes that neighbour by,
//       so the leaf chain skips the right node. Recovery at open sets such a
//       node right (index/recovery.h), so an insertion meets one only in a
//       file that recovery declined; it then stops with 150 before writing
//       anything: splitting the node as it stands would pass up a separator
//       that its parent already holds, and keys to its right would no longer
//       be found, while cutting it without the checks of recovery could drop
//       keys held nowhere else.
//   I6. Below a stale left half whose kept part the path went on through, a
//       node that split in the stopped insertion holds its old, full content
//       and its right node is reached by no node, for the stale half was to
//       count it; the old content holds every key, so nothing is lost.
//       Recovery gives the stale half the separator of that right node and
//       cuts the node in turn, as the stopped insertion would have.
//   I7. A failed append cuts the file back to its record count at the start,
//       so the index is byte for byte as before; if that cut fails too, the
//       records appended so far stay at the end, reached by no node (I2), and
//       the write's error is still the one reported.
//
// What a recovery at open may therefore assume of a file that only this
// program wrote, one insertion at a time (the index is held by one program):
//   A1. At most one insertion was stopped, and it stopped between two writes
//       of the order above (I3).
//   A2. Every record that no node reaches is an append of that insertion, or
//       of an earlier one whose cut-back failed (I7). Those that a stale left
//       half on the path was to count (I6) may lie below appended records
//       that a node reaches (the right nodes of the levels above it); every
//       other one lies at the end of the file, and cutting those off loses no
//       key that was stored before the stopped insertion (I4, I6).
//   A3. In such a file, a node whose keys reach past the bound that its
//       parent sets is a stale left half (I5): cutting it below the bound
//       loses no key, and the leaf that follows a stale leaf in key order,
//       wherever it sits in the tree, is the leaf to link it to. Cut so, it keeps LEFT_HALF_KEYS
//       keys, for it was full when it split.
//   A4. The key of the stopped insertion is in no leaf, or only in the right
//       node of the leaf's split: the leaf itself, the last write, was not
//       rewritten. Every key stored before it is found (I4).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "index/index_file.h"
#include "index/node.h"

namespace patentes {

// What an insertion did.
enum InsertResult : std::uint8_t {
  INSERT_DONE = 0,       // the key is stored
  INSERT_DUPLICATE = 1,  // the key was already there; nothing was written
  INSERT_SPLIT = 2,      // not returned by insertKey: a node split and a separator goes up
  INSERT_FULL = 3,       // the file has no record number left for a new node; nothing was written
};

// Inserts the first 6 characters of `key` (all of it when shorter) with `ref`.
// Requires: `file` is open and holds a root, record 0, with at least one key.
// Returns INSERT_DONE, INSERT_DUPLICATE or INSERT_FULL. Throws RunError on a
// failed read or write; a failed append first cuts the file back to the length
// it had, so the index is exactly as before. Should that cut fail too, the
// records appended so far stay at the end of the file, where no node reaches
// them, and the write's own error (101) is still the one thrown. Throws
// ERROR_CORRUPT_INDEX, before writing anything, on a record on the path that
// this program cannot have written (a count of 0 or above 56, a key length
// above 6, a child whose level is not one below its parent's, a tree deeper
// than MAX_LEVELS, a node whose last key is not below the bound that its
// parent sets: a stale left half, I5).
InsertResult insertKey(std::string_view key, DataRef ref, IndexFile& file);

// Writes the root of an index that has no record yet: a leaf holding only the
// first 6 characters of `key` (all of it when shorter) with `ref`, and no next
// leaf, as record 0. Requires: `file` is open and empty. Throws RunError when
// the write fails (101, leaving whole records: none).
void writeFirstRoot(std::string_view key, DataRef ref, IndexFile& file);

// Restores ascending order in `node`, whose slots 1 to count - 1 are in order
// and whose last slot in use holds a newly appended pair, by moving that pair
// left past every greater key. ptrs[0] is never touched.
// Requires: 1 <= node.count <= MAX_KEYS.
void settleLastKey(Node& node);

}  // namespace patentes
