// patentes-buscar: see runSearchTool in tools/buscar.h.
#include <iostream>

#include "index/file_io.h"
#include "tools/buscar.h"
#include "tools/command_line.h"

// Runs the search tool under the out-of-memory guard, unlinking the C++ streams from C stdio
// before the first input or output.
int main(int argc, char** argv) {
  return patentes::runWithinMemory("patentes-buscar", [&] {
    std::ios::sync_with_stdio(false);
    return patentes::runSearchTool(patentes::argumentsOf(argc, argv), patentes::readOnlyFileIo(),
                                   std::cin, std::cout, std::cerr);
  });
}
