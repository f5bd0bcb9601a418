// patentes-verificar FILE [--json]: checks every property of an index file and prints
// each one that does not hold, with its record number: the first
// MAX_NAMED_FAULTS of them, and how many more there are.
//
// Exit code 0 when the index is sound, 1 when it is not, 2 when the file
// cannot be read (or the command line is wrong), 3 when it is not sound as it
// stands but holds an insertion stopped between its writes, which recovery
// sets right when the program next opens the file (index/recovery.h); the
// repairs are then printed in place of the faults. The file is opened for
// reading only, so the check can never change it.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "index/file_io.h"

namespace patentes {

// The run of patentes-verificar: FILE [--json]. `argv` holds the arguments
// after the program's name; the file is opened through `io` for reading only,
// and never written. Writes the faults (or the repairs that the next open
// makes) and the summary to `out`; with --json, the verdict, the figures, the
// faults by record, kind and message, and the repairs, as one JSON object
// (tools/json_text.h, docs/tools.md). Returns the exit code above.
int runVerifyTool(const std::vector<std::string>& argv, FileIo& io, std::ostream& out,
                  std::ostream& err);

}  // namespace patentes
