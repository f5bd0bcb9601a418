// patentes-verificar FILE: checks every property of an index file and prints
// each one that does not hold, with its record number.
//
// Exit code 0 when the index is sound, 1 when it is not, 2 when the file
// cannot be read (or the command line is wrong), 3 when it is not sound as it
// stands but holds an insertion stopped between its writes, which recovery
// sets right when the program next opens the file (index/recovery.h); the
// repairs are then printed in place of the faults. The file is opened for
// reading only, so the check can never change it.
#include <iostream>
#include <string>

#include "index/file_io.h"
#include "index/index_file.h"
#include "index/tree_check.h"
#include "runtime/run_error.h"

namespace {

constexpr int EXIT_SOUND = 0;
constexpr int EXIT_UNSOUND = 1;
constexpr int EXIT_UNREADABLE = 2;
constexpr int EXIT_INTERRUPTED = 3;

// Says in plain words why an open failed with run-time error `code`.
std::string openFailure(int code) {
  switch (code) {
    case patentes::ERROR_FILE_NOT_FOUND:
      return "no existe el archivo";
    case patentes::ERROR_PATH_NOT_FOUND:
      return "no existe la carpeta";
    case patentes::ERROR_TOO_MANY_OPEN_FILES:
      return "hay demasiados archivos abiertos";
    case patentes::ERROR_ACCESS_DENIED:
      return "acceso denegado, o no es un archivo común";
    default:
      return "error " + std::to_string(code);
  }
}

void printViolations(const patentes::TreeCheck& check) {
  for (const auto& violation : check.violations) {
    std::cout << "registro " << violation.record << ": " << violation.message << '\n';
  }
}

void printRepairs(const patentes::TreeCheck& recovered) {
  for (const auto& repair : recovered.plan.rewrites) {
    std::cout << "registro " << repair.record << ": ";
    if (repair.cut) {
      std::cout << "mitad izquierda de una división sin terminar; se recorta a sus "
                << static_cast<unsigned>(repair.node.count - repair.adopted)
                << " claves bajo la cota";
    }
    if (repair.adopted > 0) {
      std::cout << ", toma como hijo la mitad derecha que ningún nodo alcanzaba";
    }
    if (repair.relinked) {
      std::cout << ", se enlaza con la hoja " << repair.node.ptrs[0];
    }
    std::cout << '\n';
  }
  const auto& plan = recovered.plan;
  if (plan.keptRecords + 1 == recovered.records) {
    std::cout << "registro " << plan.keptRecords
              << ": agregado al final, ningún nodo lo alcanza; se corta\n";
  } else if (plan.keptRecords < recovered.records) {
    std::cout << "registros " << plan.keptRecords << " a " << recovered.records - 1
              << ": agregados al final, ningún nodo los alcanza; se cortan\n";
  }
}

void printFigures(const patentes::TreeCheck& check, std::uint32_t records) {
  std::cout << records << " registros, " << check.levels << " niveles, " << check.leaves
            << " hojas, " << check.keys << " claves\n";
}

void printSummary(const patentes::TreeCheck& check) {
  if (check.sound()) {
    std::cout << "índice correcto: ";
  } else {
    std::cout << check.violations.size() << " fallas; se leyeron ";
  }
  printFigures(check, check.records);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "uso: patentes-verificar ARCHIVO\n";
    return EXIT_UNREADABLE;
  }
  const std::string name = argv[1];
  patentes::IndexFile file(patentes::readOnlyFileIo());
  file.bind(name);
  if (const int code = file.tryOpen(); code != 0) {
    std::cerr << "patentes-verificar: no se puede abrir " << name << ": " << openFailure(code)
              << '\n';
    return EXIT_UNREADABLE;
  }
  try {
    const patentes::TreeCheck check = checkTree(file);
    if (!check.sound()) {
      const patentes::TreeCheck recovered = checkTree(file, patentes::TreeView::AS_RECOVERED);
      if (recovered.sound()) {
        printRepairs(recovered);
        std::cout << "el índice guarda una inserción interrumpida, que el programa repara la "
                     "próxima vez que lo abre; quedarán ";
        printFigures(recovered, recovered.plan.keptRecords);
        std::cout.flush();
        return EXIT_INTERRUPTED;
      }
    }
    printViolations(check);
    printSummary(check);
    std::cout.flush();
    return check.sound() ? EXIT_SOUND : EXIT_UNSOUND;
  } catch (const patentes::RunError& error) {
    std::cerr << "patentes-verificar: no se puede leer " << name << ": "
              << patentes::formatRunError(error) << '\n';
    return EXIT_UNREADABLE;
  }
}
