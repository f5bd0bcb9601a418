/*
 * Turns the result of a tree check into printed lines and an exit code. runVerifyTool passes
 * verify to runReadingTool, and verify starts from the check that its CheckedIndex carries. A
 * sound index goes straight to the summary. Otherwise a second check looks at the file as recovery
 * would leave it, and verify prints either the repairs from that one or the faults of the first,
 * not both.
 */
#include "tools/verificar.h"

#include <ostream>
#include <string>

#include "index/file_io.h"
#include "index/index_file.h"
#include "index/tree_check.h"
#include "tools/command_line.h"

namespace {

constexpr int EXIT_INTERRUPTED = 3;

void printViolations(const patentes::TreeCheck& check, std::ostream& out) {
  for (const auto& violation : check.violations) {
    // The check quotes the keys of the file escaped as escapedText shows
    // text (index/tree_check.h): the message is written as it stands.
    out << "registro " << violation.record << ": " << violation.message << '\n';
  }
  // faults can exceed the violations kept: 1203 faults with 1000 kept end in a line for the other
  // 203.
  if (check.faults > check.violations.size()) {
    out << "... y " << check.faults - check.violations.size() << " fallas más\n";
  }
}

void printRepairs(const patentes::TreeCheck& recovered, std::ostream& out) {
  for (const auto& repair : recovered.plan.rewrites) {
    out << "registro " << repair.record << ": ";
    // The node's count already includes what it adopts, so a count of 29 with adopted at 1 is
    // printed as a cut to 28 keys.
    if (repair.cut) {
      out << "mitad izquierda de una división sin terminar; se recorta a sus "
          << static_cast<unsigned>(repair.node.count - repair.adopted) << " claves bajo la cota";
    }
    if (repair.adopted > 0) {
      out << ", toma como hijo la mitad derecha que ningún nodo alcanzaba";
    }
    if (repair.relinked) {
      out << ", se enlaza con la hoja " << repair.node.ptrs[0];
    }
    out << '\n';
  }
  const auto& plan = recovered.plan;
  // keptRecords is also the number of the first record cut: of 10 records, keeping 9 names record
  // 9, and keeping 7 names 7 to 9. When all are kept, nothing is printed.
  if (plan.keptRecords + 1 == recovered.records) {
    out << "registro " << plan.keptRecords
        << ": agregado al final, ningún nodo lo alcanza; se corta\n";
  } else if (plan.keptRecords < recovered.records) {
    out << "registros " << plan.keptRecords << " a " << recovered.records - 1
        << ": agregados al final, ningún nodo los alcanza; se cortan\n";
  }
}

// The record count is passed apart from the check because a repaired index is described by the
// records it keeps, not by those now in the file.
void printFigures(const patentes::TreeCheck& check, std::uint32_t records, std::ostream& out) {
  out << records << " registros, " << check.levels << " niveles, " << check.leaves << " hojas, "
      << check.keys << " claves\n";
}

void printSummary(const patentes::TreeCheck& check, std::ostream& out) {
  if (check.sound()) {
    out << "índice correcto: ";
  } else {
    out << check.faults << " fallas; se leyeron ";
  }
  printFigures(check, check.records, out);
}

int verify(patentes::CheckedIndex& index, std::ostream& out) {
  const patentes::TreeCheck& check = index.check;
  if (!check.sound()) {
    // The file as recovery would leave it, held to plates as well, walked
    // over the same pass: only sound or not, and the plan.
    const patentes::TreeCheck recovered =
        checkTree(index.shape, index.file,
                  {patentes::TreeView::AS_RECOVERED, patentes::KeyRule::PLATE,
                   patentes::FaultDetail::VERDICT});
    // With no repairs to offer, control falls through to the faults of the first check, since the
    // second was run for a verdict and not for messages.
    if (recovered.repairs()) {
      printRepairs(recovered, out);
      out << "el índice guarda una inserción interrumpida, que el programa repara la "
             "próxima vez que lo abre; quedarán ";
      printFigures(recovered, recovered.plan.keptRecords, out);
      return EXIT_INTERRUPTED;
    }
  }
  printViolations(check, out);
  printSummary(check, out);
  return check.sound() ? patentes::EXIT_DONE : patentes::EXIT_UNSOUND;
}

}  // namespace

namespace patentes {

int runVerifyTool(const std::vector<std::string>& argv, FileIo& io, std::ostream& out,
                  std::ostream& err) {
  // The help below spells out 1000, so a changed constant stops the build instead of leaving the
  // text out of date.
  static_assert(MAX_NAMED_FAULTS == 1000, "the help says how many faults are named");
  static const ToolInfo tool{
      "patentes-verificar",
      "ARCHIVO",
      "Comprueba cada propiedad de un índice escrito por el programa, entre ellas que\n"
      "cada clave sea una patente (tres letras mayúsculas y tres cifras), y escribe cada\n"
      "una que no se cumple, con su número de registro (las primeras 1000, y de las\n"
      "demás cuántas son), y luego un resumen.\n"
      "Solo lee el archivo. Sale con 0 si el índice es correcto, 1 si no lo es, 2 si no\n"
      "se puede leer o la línea de órdenes es incorrecta, 3 si guarda una inserción\n"
      "interrumpida que el programa repara al abrirlo (escribe entonces las reparaciones),\n"
      "y 4 si guarda una escritura sin terminar, que el programa deshace al abrirlo.\n",
      {},
      false,
      false};
  return runReadingTool(tool, argv, io, out, err,
                        [](const ToolArguments&, CheckedIndex& index, std::ostream& output,
                           std::ostream&) { return verify(index, output); });
}

}  // namespace patentes
