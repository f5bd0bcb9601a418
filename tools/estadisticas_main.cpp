// patentes-estadisticas: see runStatisticsTool in tools/estadisticas.h.
#include <iostream>

#include "index/file_io.h"
#include "tools/command_line.h"
#include "tools/estadisticas.h"

int main(int argc, char** argv) {
  return patentes::runWithinMemory("patentes-estadisticas", [&] {
    // Must run before the first input or output on the standard streams, and C stdio output mixed
    // in afterwards could appear out of order.
    std::ios::sync_with_stdio(false);
    return patentes::runStatisticsTool(patentes::argumentsOf(argc, argv),
                                       patentes::readOnlyFileIo(), std::cout, std::cerr);
  });
}
