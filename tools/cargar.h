// The loader: the lines of a dump (tools/volcar.h) inserted into an index with
// the program's own insertion.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "index/file_io.h"
#include "index/index_file.h"
#include "index/node.h"

namespace patentes {

// One line of input, taken apart.
struct LoadLine {
  std::string key;
  DataRef ref = 0;
};

// Takes apart line `number` (from 1): a plate (its small letters taken as
// capitals, tools/plate_text.h plateOf), then either nothing (the DataRef is
// then the line number's low 16 bits) or a tab and a DataRef in decimal, 0 to
// 65535. Returns nullopt and sets `problem`, in which any text of the line is
// escaped (escapedText), when the line is not of that form.
std::optional<LoadLine> parseLoadLine(std::string_view line, std::uint64_t number,
                                      std::string& problem);

// What a load did.
struct LoadResult {
  std::uint64_t lines = 0;       // lines read, the bad one included
  std::uint64_t stored = 0;      // keys inserted
  std::uint64_t duplicates = 0;  // keys already present, skipped
  bool full = false;             // stopped: the file had no record left for a new node
  bool inputFailed = false;      // stopped: the input could not be read
  std::uint64_t badLine = 0;     // the line that stopped the load, or 0
  std::string problem;           // what is wrong with it
};

// Reads `in` line by line (tools/input_line.h: LF or CR LF line ends, a byte
// order mark at the start) and inserts each key with insertKey into `file`
// (open for writing; an empty file first gets a one-key leaf root, as the
// generator writes it). Into an empty file in a transaction, keys that come
// in ascending order build the tree bottom up with full nodes (BulkBuilder)
// until one comes out of order; it and the rest are then inserted one by one. Empty lines are
// passed over, and counted in the line numbers. A line that is not of the dump's form stops the
// load before anything of it is written; a full file stops it too. Throws RunError when a read or
// write fails (insertKey leaves the index as it was before that key).
LoadResult loadIndex(IndexFile& file, std::istream& in);

// The run of patentes-cargar: FILE, the lines on `in`. `argv` holds the
// arguments after the program's name; the file is opened through `io` for
// reading and writing with the program's lock, and created when it does not
// exist; recovery (index/recovery.h) then runs on it as at the program's
// opening. Writes what it did to `out`. Returns EXIT_DONE when every line was loaded, EXIT_UNSOUND
// when the index is not sound (nothing is loaded), EXIT_UNREADABLE when a line is wrong, the file
// is full, the input cannot be read, or the file cannot be opened, read or written.
int runLoadTool(const std::vector<std::string>& argv, FileIo& io, std::istream& in,
                std::ostream& out, std::ostream& err);

}  // namespace patentes
