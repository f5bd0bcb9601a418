// checkTree: every property that an index file written by this program has,
// checked record by record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "index/index_file.h"

namespace patentes {

// One property that does not hold, and the record where it was found.
struct TreeViolation {
  std::uint32_t record;
  std::string message;  // plain words, in Spanish like the program's texts
};

struct TreeCheck {
  std::vector<TreeViolation> violations;
  std::uint32_t records = 0;  // whole records in the file
  std::uint32_t levels = 0;   // 0 for an empty index
  std::uint32_t leaves = 0;
  std::uint64_t keys = 0;  // keys held in the leaves
  bool sound() const { return violations.empty(); }
};

// Reads the index in `file` (open) from record 0 down and checks: whole
// records only; levels falling by one from parent to child, so that every leaf
// lies at the same depth; counts and fill bounds (root 1 to 56, other leaves 28
// to 56, other internal nodes 27 to 56); key lengths; keys strictly ascending
// within each node and within the bounds set by the separators above; each
// separator equal to the least key of its subtree; the leaf chain running
// through every leaf in key order and ending in 0; every record reached
// exactly once; at most 65,536 records (no record number reaches past them,
// so the records beyond are not walked). Never writes; reads only records
// inside the file. An empty file is a sound index with no keys. Throws
// RunError only when a read fails.
TreeCheck checkTree(IndexFile& file);

}  // namespace patentes
