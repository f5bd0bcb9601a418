// patentes-verificar FILE: checks every property of an index file and prints
// each one that does not hold, with its record number.
//
// Exit code 0 when the index is sound, 1 when it is not, 2 when the file
// cannot be read (or the command line is wrong). The file is opened for
// reading only, so the check can never change it.
#include <iostream>
#include <string>

#include "index/file_io.h"
#include "index/index_file.h"
#include "runtime/run_error.h"
#include "tools/tree_check.h"

namespace {

constexpr int EXIT_SOUND = 0;
constexpr int EXIT_UNSOUND = 1;
constexpr int EXIT_UNREADABLE = 2;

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

void printSummary(const patentes::TreeCheck& check) {
  if (check.sound()) {
    std::cout << "índice correcto: ";
  } else {
    std::cout << check.violations.size() << " fallas; se leyeron ";
  }
  std::cout << check.records << " registros, " << check.levels << " niveles, " << check.leaves
            << " hojas, " << check.keys << " claves\n";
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
