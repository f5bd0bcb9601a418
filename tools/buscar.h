// The search tool: for each key, whether the index holds it, its DataRef and
// the path that the search from record 0 takes to the leaf.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "index/file_io.h"
#include "index/index_file.h"

namespace patentes {

// Searches the plate `key` in `file` (open) as insertion descends and writes
// one line to `out`: the key, "encontrada" with its DataRef or "no está", and
// the path, each record from the root to the leaf as "record[slot]" (the child
// slot taken in an internal node, the search slot in the leaf); in an empty
// file the key is not there and the path is empty. Returns false
// when the path did not reach a leaf (a child past the end, a level out of
// step, a tree too deep), saying so on the line. Throws RunError when a read
// fails.
bool writeSearch(IndexFile& file, std::string_view key, std::ostream& out);

// The run of patentes-buscar: FILE [KEY...], or with no KEY one key per line of
// `in` (tools/input_line.h; empty lines passed over). Small letters count as
// capitals (plateOf). `argv` holds the arguments after the program's name;
// the file is opened through `io` for reading only. A text that is not a
// plate is named, escaped, on `err` and the run goes on; the run then ends
// with EXIT_UNREADABLE.
// Returns the exit code (see tools/command_line.h).
int runSearchTool(const std::vector<std::string>& argv, FileIo& io, std::istream& in,
                  std::ostream& out, std::ostream& err);

}  // namespace patentes
