// patentes-verificar: see runVerifyTool in tools/verificar.h.
#include <iostream>

#include "index/file_io.h"
#include "tools/command_line.h"
#include "tools/verificar.h"

int main(int argc, char** argv) {
  return patentes::runWithinMemory("patentes-verificar", [&] {
    // Set before the tool is handed std::cout and std::cerr, because changing it after standard
    // stream I/O has implementation-defined effect.
    std::ios::sync_with_stdio(false);
    return patentes::runVerifyTool(patentes::argumentsOf(argc, argv), patentes::readOnlyFileIo(),
                                   std::cout, std::cerr);
  });
}
