// patentes-volcar: see runDumpTool in tools/volcar.h.
#include <iostream>

#include "index/file_io.h"
#include "tools/command_line.h"
#include "tools/volcar.h"

int main(int argc, char** argv) {
  return patentes::runWithinMemory("patentes-volcar", [&] {
    // Lets std::cout buffer the dump's many short writes itself; output sent through C stdio could
    // then appear out of order.
    std::ios::sync_with_stdio(false);
    return patentes::runDumpTool(patentes::argumentsOf(argc, argv), patentes::readOnlyFileIo(),
                                 std::cout, std::cerr);
  });
}
