// The menu's "R" command: figures about the B+ tree of an index file.
#pragma once

#include <cstdint>

#include "console/console.h"
#include "index/index_file.h"

namespace patentes {

// What the first pass finds, reading every record once in file order.
struct RecordFigures {
  std::uint32_t records = 0;  // whole records in the file
  std::uint32_t levels = 0;   // the root's level plus one
  std::uint32_t entries = 0;  // the sum of the counts of all records, separators included

  // entries / (records * MAX_KEYS), in extended precision: the fill of all
  // key slots of the file. Requires: records > 0.
  long double density() const;
};

// What the second pass finds, down the leftmost path and along the leaf chain.
struct ChainFigures {
  std::uint32_t leaves = 0;  // leaves on the chain
  std::uint32_t keys = 0;    // the sum of their counts
};

// Both passes of the report.
struct IndexFigures {
  RecordFigures records;
  ChainFigures chain;
};

// Rewinds `file` (open, at least one record) with IndexFile::open and reads
// every record in file order. Throws RunError 100 when a read comes short (a
// partial last record). Leaves the position at the end of the file.
RecordFigures measureRecords(IndexFile& file);

// Rewinds `file` (open, at least one record), descends from record 0 through
// ptrs[0] to the leftmost leaf and follows the leaf chain to its end. Throws
// RunError 100 when a child or next leaf lies past the end of the file, and
// ERROR_CORRUPT_INDEX when a child's level is not one below its parent's or
// the chain holds more leaves than the file has records (a loop). Leaves the
// position after the last leaf read.
ChainFigures measureChain(IndexFile& file);

// Both passes, in order. Requires and throws as they do.
IndexFigures measureIndex(IndexFile& file);

// Clears the console and shows the report of `file` (open): levels, nodes,
// density, leaves and keys, then waits for Enter. The first five lines are
// written before the second pass, so a failure of that pass leaves them on
// the screen. An index of length 0 gets its title and a line saying that
// it is empty, and is left positioned at record 0. Throws RunError as the
// passes do, and as the console does.
void reportIndex(IndexFile& file, Console& console);

}  // namespace patentes
