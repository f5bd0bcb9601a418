// The dump of an index: every key and its DataRef in key order, one per line,
// the key and the DataRef in decimal separated by a tab; nothing else. The
// loader (tools/cargar.h) reads the same lines back.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "index/file_io.h"
#include "index/index_file.h"

namespace patentes {

// Writes the dump of the index in `file` (open, its tree found readable by
// checkTree) to `out`: first copies every leaf out of the file, down to the
// leftmost leaf and along the leaf chain as LeafWalk walks it (and throws as
// it does), at most one leaf a record (32 MiB), then lets the commit lock go
// (IndexFile::endReading), then writes the lines from the copies through a
// buffer of its own, each key escaped (escapedText in tools/plate_text.h: a
// plate as it stands). An empty file writes nothing. Returns the number of
// keys written. Throws std::bad_alloc when the copies find no memory.
std::uint64_t dumpIndex(IndexFile& file, std::ostream& out);

// The run of patentes-volcar: FILE. `argv` holds the arguments after the
// program's name; the file is opened through `io` for reading only. Returns
// the exit code (see tools/command_line.h).
int runDumpTool(const std::vector<std::string>& argv, FileIo& io, std::ostream& out,
                std::ostream& err);

}  // namespace patentes
