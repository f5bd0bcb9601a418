// patentes-explorar: see runExplorerTool in tools/explorar.h.
#include <iostream>

#include "index/file_io.h"
#include "tools/command_line.h"
#include "tools/explorar.h"

// Runs the explorer over the process's arguments and standard streams, reading through a read-only
// FileIo and passing the writable one apart.
int main(int argc, char** argv) {
  return patentes::runWithinMemory("patentes-explorar", [&] {
    return patentes::runExplorerTool(patentes::argumentsOf(argc, argv), patentes::readOnlyFileIo(),
                                     patentes::systemFileIo(), std::cout, std::cerr);
  });
}
