// patentes-cargar: see runLoadTool in tools/cargar.h.
#include <csignal>
#include <iostream>

#include "index/file_io.h"
#include "tools/cargar.h"
#include "tools/command_line.h"

int main(int argc, char** argv) {
  // As in the program: a write that the file-size limit stops comes back
  // short, and the record's part is cut off again, instead of the signal
  // ending the load in the middle of a record.
  std::signal(SIGXFSZ, SIG_IGN);
  return patentes::runWithinMemory("patentes-cargar", [&] {
    std::ios::sync_with_stdio(false);
    return patentes::runLoadTool(patentes::argumentsOf(argc, argv), patentes::systemFileIo(),
                                 std::cin, std::cout, std::cerr);
  });
}
