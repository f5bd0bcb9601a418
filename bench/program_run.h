// A run of the built program driven by a script on its standard input, with
// its peak memory.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace patentes::bench {

struct ProgramRun {
  long peakKiB = -1;    // the program's own peak resident set (VmHWM), before its last line
  long anonKiB = -1;    // its anonymous memory then (RssAnon): heap, stack and data
  long maxRssKiB = -1;  // ru_maxrss from wait4: also counts the copy of this process before exec
  int exitStatus = -1;  // the exit code, or -1 when it did not exit normally
  std::string output;   // everything it wrote to standard output
};

// Starts `program` with its standard input and output on pipes, types each of
// `lines` followed by a line end, waits until the menu has been shown `menus`
// times, reads the program's peak memory, types `lastLine`, closes its input
// and waits for its end. When the program ends before the menu count is
// reached, peakKiB stays -1. Throws std::runtime_error when the process cannot
// be started.
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& lines,
                      std::size_t menus, const std::string& lastLine);

}  // namespace patentes::bench
