// The menu's "R" command: figures about the B+ tree of an index file.
#pragma once

#include <cstdint>

#include "console/console.h"
#include "index/index_file.h"
#include "index/tree_shape.h"

namespace patentes {

// What the report finds of the records in file order.
struct RecordFigures {
  std::uint32_t records = 0;  // whole records in the file
  std::uint32_t levels = 0;   // the root's level plus one
  std::uint32_t entries = 0;  // the sum of the counts of all records, separators included

  // entries / (records * MAX_KEYS), in extended precision: the fill of all
  // key slots of the file. Requires: records > 0.
  long double density() const;
};

// What the report finds down the leftmost path and along the leaf chain.
struct ChainFigures {
  std::uint32_t leaves = 0;    // leaves on the chain
  std::uint32_t keys = 0;      // the sum of their counts
  std::uint32_t lastLeaf = 0;  // the record of the chain's last leaf
};

// Both parts of the report.
struct IndexFigures {
  RecordFigures records;
  ChainFigures chain;
};

// Reads every record of `file` (open, at least one record) once, in file
// order (readTreeShape with ShapeDetail::LINKS). Throws RunError 100 when
// the file has no record or ends in a partial record, as reading that record
// would, and what the reads throw.
TreeShape readReportShape(IndexFile& file);

// The figures of the records of `shape`, a shape that readReportShape read.
RecordFigures measureRecords(const TreeShape& shape);

// Descends in `shape` from record 0 through ptrs[0] to the leftmost leaf and
// follows the leaf chain to its end, in memory. Throws RunError 100 when a
// child or next leaf lies past the end of the file, and ERROR_CORRUPT_INDEX
// when a child's level is not one below its parent's or the chain holds more
// leaves than the file has records (a loop).
ChainFigures measureChain(const TreeShape& shape);

// The one pass and both figures, in order. Requires and throws as they do.
IndexFigures measureIndex(IndexFile& file);

// Clears the console and shows the report of `file` (open): levels, nodes,
// density, leaves and keys, then waits for Enter, leaving the position after
// the last leaf. The first five lines are written before the walk along the
// chain, so a failure of that walk leaves them on the screen. An index of
// length 0 gets its title and a line saying that it is empty, and is left
// positioned at record 0. Throws RunError as the pass and the walk do, and as
// the console does.
void reportIndex(IndexFile& file, Console& console);

}  // namespace patentes
