/*
 * Turns the result of a tree check into a verdict, a report as text or JSON, and an exit code. The
 * file is first judged as it stands; an index that fails is checked again as recovery would leave
 * it, and that second result separates an interrupted insertion from real damage. The verdict then
 * picks the report: faults and a summary, or the repairs and the figures after them. Both output
 * forms share the same repair lines, so they cannot disagree about what the next open will do.
 */
#include "tools/verificar.h"

#include <ostream>
#include <string>

#include "index/file_io.h"
#include "index/index_file.h"
#include "index/tree_check.h"
#include "tools/command_line.h"
#include "tools/json_text.h"

namespace patentes {

namespace {

// Must agree with the 3 promised in the help text of runVerifyTool, which is written out by hand.
constexpr int EXIT_INTERRUPTED = 3;

// What a run of the check found.
enum class Verdict { SOUND, FAULTY, INTERRUPTED };

// One line of the repairs that the next open makes: records `first` to
// `last`, and what is done to them.
struct RepairLine {
  // Both ends are inclusive; a repair of a single record has first equal to last.
  std::uint32_t first;
  std::uint32_t last;
  // Holds no record number: the printers put it in front, and the JSON carries it in fields of its
  // own.
  std::string what;
};

// Gives one line for each rewritten node, in the plan's order, then at most one for the records
// cut off the end. The parts of a rewrite are joined into one text, since the same node can be
// trimmed, adopt a child and be relinked.
std::vector<RepairLine> repairLines(const TreeCheck& recovered) {
  std::vector<RepairLine> lines;
  for (const auto& repair : recovered.plan.rewrites) {
    std::string what;
    if (repair.cut) {
      // The node is taken as repaired, so its count already includes what it adopts: with a count
      // of 29 and 1 adopted, the text says 28 keys stay under the bound.
      what += "mitad izquierda de una división sin terminar; se recorta a sus " +
              std::to_string(repair.node.count - repair.adopted) + " claves bajo la cota";
    }
    if (repair.adopted > 0) {
      what += ", toma como hijo la mitad derecha que ningún nodo alcanzaba";
    }
    if (repair.relinked) {
      // In a leaf, ptrs[0] is the link to the next leaf rather than a child.
      what += ", se enlaza con la hoja " + std::to_string(repair.node.ptrs[0]);
    }
    lines.push_back({repair.record, repair.record, what});
  }
  const auto& plan = recovered.plan;
  // Records are numbered from 0, so the first one cut is keptRecords itself. With 7 kept of 8, the
  // line names record 7 alone; with 5 kept of 8, the branch below names 5 to 7. When all are kept,
  // no line is added.
  if (plan.keptRecords + 1 == recovered.records) {
    lines.push_back({plan.keptRecords, plan.keptRecords,
                     "agregado al final, ningún nodo lo alcanza; se corta"});
  } else if (plan.keptRecords < recovered.records) {
    lines.push_back({plan.keptRecords, recovered.records - 1,
                     "agregados al final, ningún nodo los alcanza; se cortan"});
  }
  return lines;
}

// The name of a fault's kind in the JSON, as docs/tools.md lists them.
const char* kindName(FaultKind kind) {
  // Stops the build when a kind is added, so that a new one cannot slip through to the fallback
  // name after the switch.
  static_assert(FAULT_KINDS == 17, "every kind has its name here and in docs/tools.md");
  switch (kind) {
    case FaultKind::PARTIAL_RECORD:
      return "registro_parcial";
    case FaultKind::TOO_MANY_RECORDS:
      return "demasiados_registros";
    case FaultKind::CHILD_PAST_END:
      return "hijo_fuera_del_archivo";
    case FaultKind::REACHED_TWICE:
      return "alcanzado_dos_veces";
    case FaultKind::LEVEL_OUT_OF_STEP:
      return "nivel_fuera_de_paso";
    case FaultKind::COUNT_OUT_OF_RANGE:
      return "cantidad_fuera_de_rango";
    case FaultKind::BELOW_FILL:
      return "bajo_el_llenado";
    case FaultKind::KEY_TOO_LONG:
      return "clave_demasiado_larga";
    case FaultKind::NOT_A_PLATE:
      return "no_es_patente";
    case FaultKind::KEY_OUT_OF_ORDER:
      return "clave_fuera_de_orden";
    case FaultKind::KEY_OUT_OF_RANGE:
      return "clave_fuera_de_cotas";
    case FaultKind::SEPARATOR_NOT_LEAST:
      return "separador_no_minimo";
    case FaultKind::WRONG_NEXT_LEAF:
      return "enlace_de_hoja_erroneo";
    case FaultKind::UNREACHED:
      return "no_alcanzado";
    case FaultKind::DROPPED_KEY_NOT_HELD:
      return "clave_recortada_perdida";
    case FaultKind::DROPPED_CHILD_LOST:
      return "hijo_recortado_perdido";
    case FaultKind::NO_ROOM_TO_ADOPT:
      return "sin_lugar_para_adoptar";
  }
  // Reached only by a value that is none of the kinds above.
  return "desconocida";
}

void printViolations(const TreeCheck& check, std::ostream& out) {
  for (const auto& violation : check.violations) {
    // The check quotes the keys of the file escaped as escapedText shows
    // text (index/tree_check.h): the message is written as it stands.
    out << "registro " << violation.record << ": " << violation.message << '\n';
  }
  // The list of violations may be shorter than the count of faults: 1200 faults with 1000 listed
  // end in "... y 200 fallas más". The test also keeps the subtraction from going below zero.
  if (check.faults > check.violations.size()) {
    out << "... y " << check.faults - check.violations.size() << " fallas más\n";
  }
}

void printRepairs(const std::vector<RepairLine>& lines, std::ostream& out) {
  for (const RepairLine& line : lines) {
    if (line.first == line.last) {
      out << "registro " << line.first << ": " << line.what << '\n';
    } else {
      out << "registros " << line.first << " a " << line.last << ": " << line.what << '\n';
    }
  }
}

// The record count is passed separately because, after a repair, the figure to show is the plan's
// keptRecords and not the count in the check.
void printFigures(const TreeCheck& check, std::uint32_t records, std::ostream& out) {
  out << records << " registros, " << check.levels << " niveles, " << check.leaves << " hojas, "
      << check.keys << " claves\n";
}

void printSummary(const TreeCheck& check, std::ostream& out) {
  if (check.sound()) {
    out << "índice correcto: ";
  } else {
    out << check.faults << " fallas; se leyeron ";
  }
  printFigures(check, check.records, out);
}

// Writes into whichever object is open, so the same four keys serve the top level and
// "tras_reparar".
void writeFiguresJson(const TreeCheck& check, std::uint32_t records, JsonWriter& json) {
  json.key("registros").number(records);
  json.key("niveles").number(check.levels);
  json.key("hojas").number(check.leaves);
  json.key("claves").number(check.keys);
}

// Unlike the text report, this one lists the faults of the file as it stands even when the verdict
// is an interrupted insertion. `recovered` is read only for that verdict; for a sound index it is
// still default-constructed.
void writeVerdictJson(const std::string& name, Verdict verdict, const CheckedIndex& index,
                      const TreeCheck& recovered, std::ostream& out) {
  const TreeCheck& check = index.check;
  JsonWriter json(out);
  json.beginDocument(name);
  json.key("veredicto")
      .string(verdict == Verdict::SOUND    ? "correcto"
              : verdict == Verdict::FAULTY ? "fallas"
                                           : "insercion_interrumpida");
  writeFiguresJson(check, check.records, json);
  // Counts all faults, so it can exceed the length of the array that follows.
  json.key("total_fallas").number(check.faults);
  json.key("fallas").beginArray();
  for (const TreeViolation& violation : check.violations) {
    json.beginObject().key("registro").number(violation.record);
    json.key("tipo").string(kindName(violation.kind));
    json.key("mensaje").string(violation.message).endObject();
  }
  json.endArray();
  // Both keys below are left out for the other verdicts; a reader must not expect them.
  if (verdict == Verdict::INTERRUPTED) {
    json.key("reparaciones").beginArray();
    for (const RepairLine& line : repairLines(recovered)) {
      // "hasta" is written even for a single record, where it equals "registro".
      json.beginObject().key("registro").number(line.first).key("hasta").number(line.last);
      json.key("mensaje").string(line.what).endObject();
    }
    json.endArray();
    json.key("tras_reparar").beginObject();
    writeFiguresJson(recovered, recovered.plan.keptRecords, json);
    json.endObject();
  }
  json.endDocument();
}

int verify(const ToolArguments& arguments, CheckedIndex& index, std::ostream& out) {
  const TreeCheck& check = index.check;
  // Provisional: a failing index counts as faulty until the second check shows that repairs would
  // settle it.
  Verdict verdict = check.sound() ? Verdict::SOUND : Verdict::FAULTY;
  TreeCheck recovered;
  if (!check.sound()) {
    // The file as recovery would leave it, held to plates as well, walked
    // over the same pass: only sound or not, and the plan.
    recovered = checkTree(index.shape, index.file,
                          {TreeView::AS_RECOVERED, KeyRule::PLATE, FaultDetail::VERDICT});
    if (recovered.repairs()) {
      verdict = Verdict::INTERRUPTED;
    }
  }
  if (arguments.has("--json")) {
    writeVerdictJson(arguments.file, verdict, index, recovered, out);
  } else if (verdict == Verdict::INTERRUPTED) {
    // The faults are not printed here; the figures that follow describe the index after the
    // repairs.
    printRepairs(repairLines(recovered), out);
    out << "el índice guarda una inserción interrumpida, que el programa repara la "
           "próxima vez que lo abre; quedarán ";
    printFigures(recovered, recovered.plan.keptRecords, out);
  } else {
    printViolations(check, out);
    printSummary(check, out);
  }
  switch (verdict) {
    case Verdict::SOUND:
      return EXIT_DONE;
    case Verdict::FAULTY:
      return EXIT_UNSOUND;
    case Verdict::INTERRUPTED:
      break;
  }
  // Sits after the switch so that every path returns a value.
  return EXIT_INTERRUPTED;
}

}  // namespace

int runVerifyTool(const std::vector<std::string>& argv, FileIo& io, std::ostream& out,
                  std::ostream& err) {
  // Ties the figure written in the help text to the constant; changing one without the other
  // breaks the build.
  static_assert(MAX_NAMED_FAULTS == 1000, "the help says how many faults are named");
  static const ToolInfo tool{
      "patentes-verificar",
      "ARCHIVO [--json]",
      "Comprueba cada propiedad de un índice escrito por el programa, entre ellas que\n"
      "cada clave sea una patente (tres letras mayúsculas y tres cifras), y escribe cada\n"
      "una que no se cumple, con su número de registro (las primeras 1000, y de las\n"
      "demás cuántas son), y luego un resumen.\n"
      "  --json  el veredicto, las cifras, las fallas y las reparaciones como un objeto\n"
      "          JSON en una línea\n"
      "Solo lee el archivo. Sale con 0 si el índice es correcto, 1 si no lo es, 2 si no\n"
      "se puede leer o la línea de órdenes es incorrecta, 3 si guarda una inserción\n"
      "interrumpida que el programa repara al abrirlo (escribe entonces las reparaciones),\n"
      "y 4 si guarda una escritura sin terminar, que el programa deshace al abrirlo.\n",
      {"--json"},
      false,
      false};
  // The callback only decides between the outcomes of verify; the help's codes 2 and 4 do not come
  // from it.
  return runReadingTool(
      tool, argv, io, out, err,
      [](const ToolArguments& arguments, CheckedIndex& index, std::ostream& output, std::ostream&) {
        return verify(arguments, index, output);
      });
}

}  // namespace patentes
