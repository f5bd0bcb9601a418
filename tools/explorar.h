// patentes-explorar: a full-screen explorer of an index as it lies on the
// disk (tools/explorer/explorer.h), over the curses terminal that the
// program's front end also uses (console/terminal/curses_terminal.h). Built
// only with the terminal front end.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "index/file_io.h"

namespace patentes {

// The run of patentes-explorar: [--escribir [--semilla N]] ARCHIVO. `argv`
// holds the arguments after the program's name; the index is read through
// `io`, for reading only, and with --escribir opened for writing, under the
// program's lock, through `writeIo` (ERROR_INDEX_LOCKED, 152, when another
// run holds it). Standard
// input and output must be a terminal (else EXIT_UNREADABLE, said on `err`),
// and so must be a file that opens. Reads the index at once and then every
// second as the reading tools read it, and draws it until q, F10 or Esc, or
// until the terminal goes away. Returns the exit code (tools/command_line.h).
int runExplorerTool(const std::vector<std::string>& argv, FileIo& io, FileIo& writeIo,
                    std::ostream& out, std::ostream& err);
// As above, with `io` for both.
inline int runExplorerTool(const std::vector<std::string>& argv, FileIo& io, std::ostream& out,
                           std::ostream& err) {
  return runExplorerTool(argv, io, io, out, err);
}

}  // namespace patentes
