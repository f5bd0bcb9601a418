// Key insertion into the B+ tree of an IndexFile, with node splits and root
// growth.
//
// An insertion reads one record per level from the root down, then does all of
// its work in memory, and only then writes: first it appends every record it
// adds (the right node of each split from the bottom up, then the copy of the
// old root), and after that it rewrites records in place from the top down
// (the new root into record 0, then each left half below it). Killed or failed
// between any two writes, the tree still finds, from record 0, every key that
// it held before the insertion. A left half that such a stop left with its old
// content (its parent already counts the right half) is set right by the next
// insertion that passes through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "index/index_file.h"
#include "index/node.h"

namespace patentes {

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
// than MAX_LEVELS).
InsertResult insertKey(std::string_view key, DataRef ref, IndexFile& file);

// Restores ascending order in `node`, whose slots 1 to count - 1 are in order
// and whose last slot in use holds a newly appended pair, by moving that pair
// left past every greater key. ptrs[0] is never touched.
// Requires: 1 <= node.count <= MAX_KEYS.
void settleLastKey(Node& node);

}  // namespace patentes
