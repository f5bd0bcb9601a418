// Key insertion into the B+ tree of an IndexFile, with node splits and root
// growth.
//
// An insertion is three loops over its path, the one piece of its state. It
// reads one record per level from record 0 down (refusing a stale left half,
// I3), then changes, from the leaf up, the records that take the pair or
// split, and grows the root when every one splits. Inside a transaction
// (with no observer) it changes them in place where the transaction holds
// them (IndexFile::recordToChange, index/node_edit.h), after taking every
// record it changes or adds, so that nothing fails once the first one
// changes; that is the whole of its writing. Otherwise it changes copies and
// only then writes: it appends every record it adds (the right node of each
// split, bottom up, then the copy of the old root when the root grows), and
// after that it rewrites records in place, record 0 first, then top down
// every other node of the path that changed.
//
// What makes an insertion safe against a kill or a power loss is not this
// order but the commit that its writes go through (IndexFile's transactions;
// the argument is in docs/format.md). What insertion itself keeps:
//   I1. Nothing is written until every record of the path has been read and
//       checked and every change is made in memory. A duplicate, INSERT_FULL
//       and a record that this program cannot have written (150) therefore
//       write nothing, and a transaction holds whole insertions only.
//       [insertKey writes only after changeRecords returns; in place,
//       takeRecordsInPlace rules INSERT_FULL out and takes every record
//       before changeRecords changes one.]
//   I2. Appends take record numbers from the file's record count when the
//       insertion began, up: they never touch a record that a node reaches.
//   I3. A node whose last key in use is not below the bound that its parent
//       sets is a stale left half, which only an insertion of an earlier build
//       stopped between its writes leaves; recovery at open sets such a node
//       right (index/recovery.h), so an insertion meets one only in a file that
//       recovery declined, and then stops with 150 before writing anything.
//   I4. Outside a transaction, a failed append cuts the file back to its
//       record count at the start, so the index is byte for byte as before; if
//       that cut fails too, the records appended so far stay at the end, reached
//       by no node (I2), and the write's error is still the one reported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "index/index_file.h"
#include "index/node.h"

namespace patentes {

class InsertObserver;

// What an insertion did.
enum InsertResult : std::uint8_t {
  INSERT_DONE = 0,       // the key is stored
  INSERT_DUPLICATE = 1,  // the key was already there; nothing was written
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
// parent sets: a stale left half, I3). An `observer` is told each step as the
// insertion makes it, before anything is written (index/insert_observer.h).
InsertResult insertKey(std::string_view key, DataRef ref, IndexFile& file,
                       InsertObserver* observer = nullptr);
// The same, of `key` as it is (its length, at most 6, and its characters).
InsertResult insertKey(const PlateKey& key, DataRef ref, IndexFile& file,
                       InsertObserver* observer = nullptr);

// Writes the root of an index that has no record yet: a leaf holding only the
// first 6 characters of `key` (all of it when shorter) with `ref`, and no next
// leaf, as record 0. Requires: `file` is open and empty. Throws RunError when
// the write fails (101, leaving whole records: none).
void writeFirstRoot(std::string_view key, DataRef ref, IndexFile& file);

}  // namespace patentes
