/*
 * Looks up plates in an index file and writes a line for each with its result and the path of
 * records taken. runSearchTool hands a callback to runReadingTool, which supplies the index and
 * the streams; the callback takes the keys from the operands or, without them, from the input, and
 * passes each valid plate to writeSearch. A bad key or a failed search does not stop the others:
 * two flags remember them and settle the exit code at the end.
 */
#include "tools/buscar.h"

#include <istream>
#include <optional>
#include <ostream>

#include "index/descent.h"
#include "tools/command_line.h"
#include "tools/input_line.h"
#include "tools/plate_text.h"

namespace patentes {

// Returns whether the search reached an answer; a key that is not there is one. With the root
// {CAA019, DKN002} over records 1 to 3, CAA020 as second key of record 2 gives "camino: 0[1]
// 2[2]".
bool writeSearch(IndexFile& file, std::string_view key, std::ostream& out) {
  SearchPath path = searchFromRoot(file, PlateKey::fromText(key));
  if (file.size() == 0) {
    // Replaces whatever end the search gave, so that an empty file does not count as a broken
    // path.
    path.end = SearchEnd::NOT_FOUND;  // an empty index holds no key
  }
  out << key;
  switch (path.end) {
    case SearchEnd::FOUND:
      out << " encontrada, referencia " << path.ref;
      break;
    case SearchEnd::NOT_FOUND:
      out << " no está";
      break;
    default:
      out << " sin respuesta: el camino no llega a una hoja";
      break;
  }
  out << "; camino:";
  for (std::size_t i = 0; i < path.depth; ++i) {
    out << ' ' << path.steps[i].record << '[' << path.steps[i].slot << ']';
  }
  // The record past the end could not be read, so it is not among the steps and has no slot to
  // print.
  if (path.end == SearchEnd::PAST_END) {
    out << ' ' << path.next << " (fuera del archivo)";
  }
  out << '\n';
  return path.end == SearchEnd::FOUND || path.end == SearchEnd::NOT_FOUND;
}

int runSearchTool(const std::vector<std::string>& argv, FileIo& io, std::istream& in,
                  std::ostream& out, std::ostream& err) {
  // Static, so the callback below can use it without capturing it.
  static const ToolInfo tool{
      "patentes-buscar",
      "ARCHIVO [CLAVE...]",
      "Busca cada clave (las dadas, o sin ellas una por línea de la entrada estándar)\n"
      "como la busca la inserción, desde el registro 0, y escribe una línea por clave:\n"
      "si está, con su referencia, y el camino, cada registro de la raíz a la hoja como\n"
      "registro[ranura]: en un nodo interno la ranura del hijo que sigue (0 a la\n"
      "cantidad de claves), en la hoja la ranura de búsqueda (la de la clave si está).\n"
      "Las letras minúsculas valen como mayúsculas (abc123 es ABC123); en la entrada,\n"
      "las líneas vacías se saltan, y valen los finales de línea CR LF y una marca de\n"
      "orden de bytes UTF-8 al principio. Un texto que no es una patente se nombra en\n"
      "la salida de errores y la búsqueda sigue con las demás; la salida es entonces 2.\n"
      "Solo lee el archivo. Sale con 0 al terminar, 1 si el índice no es correcto y 2 si\n"
      "no se puede leer o la línea de órdenes es incorrecta.\n",
      {},
      true};
  return runReadingTool(tool, argv, io, out, err,
                        [&in](const ToolArguments& arguments, CheckedIndex& index,
                              std::ostream& output, std::ostream& errors) {
                          bool badKey = false;
                          bool lost = false;
                          const auto search = [&](std::string_view text) {
                            const std::optional<std::string> plate = plateOf(text);
                            if (!plate) {
                              complain(tool, errors, notAPlate(text));
                              badKey = true;
                            } else if (!writeSearch(index.file, *plate, output)) {
                              lost = true;
                            }
                          };
                          // Any operand at all means the standard input is not read.
                          if (!arguments.operands.empty()) {
                            for (const std::string& text : arguments.operands) {
                              search(text);
                            }
                          } else {
                            InputLines lines(in);
                            std::string text;
                            bool cut = false;
                            while (lines.read(text, cut)) {
                              if (!text.empty()) {
                                search(text);  // a line cut short is no plate either
                              }
                              if (cut) {
                                // Without this the rest of an overlong line would be read as
                                // further keys.
                                lines.skipRest();
                              }
                            }
                            // The loop ends alike at the end of the input and at a read error;
                            // only this check tells them apart. Lines already written stand.
                            if (in.bad()) {
                              complain(tool, errors, "no se pudo leer la entrada estándar");
                              badKey = true;
                            }
                          }
                          // A search without an answer outranks a bad key: with both in one run
                          // the exit code is EXIT_UNSOUND.
                          return lost ? EXIT_UNSOUND : (badKey ? EXIT_UNREADABLE : EXIT_DONE);
                        });
}

}  // namespace patentes
