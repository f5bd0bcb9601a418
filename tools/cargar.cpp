// patentes-cargar: see runLoadTool in tools/load.h.
#include <iostream>

#include "index/file_io.h"
#include "tools/command_line.h"
#include "tools/load.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  return patentes::runLoadTool(patentes::argumentsOf(argc, argv), patentes::systemFileIo(),
                               std::cin, std::cout, std::cerr);
}
