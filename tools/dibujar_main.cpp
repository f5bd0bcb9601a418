// patentes-dibujar: see runPictureTool in tools/dibujar.h.
#include <iostream>

#include "index/file_io.h"
#include "tools/command_line.h"
#include "tools/dibujar.h"

// Runs the picture tool on the standard streams and exits with the code runWithinMemory returns.
int main(int argc, char** argv) {
  return patentes::runWithinMemory("patentes-dibujar", [&] {
    // Has to precede any output.
    std::ios::sync_with_stdio(false);
    return patentes::runPictureTool(patentes::argumentsOf(argc, argv), patentes::readOnlyFileIo(),
                                    std::cout, std::cerr);
  });
}
