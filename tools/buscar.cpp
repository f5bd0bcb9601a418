#include "tools/buscar.h"

#include <istream>
#include <optional>
#include <ostream>

#include "index/descent.h"
#include "tools/command_line.h"
#include "tools/input_line.h"
#include "tools/json_text.h"
#include "tools/plate_text.h"

namespace patentes {

namespace {

SearchPath searchKey(IndexFile& file, std::string_view key) {
  SearchPath path = searchFromRoot(file, PlateKey::fromText(key));
  if (file.size() == 0) {
    path.end = SearchEnd::NOT_FOUND;  // an empty index holds no key
  }
  return path;
}

bool reachedALeaf(const SearchPath& path) {
  return path.end == SearchEnd::FOUND || path.end == SearchEnd::NOT_FOUND;
}

}  // namespace

bool writeSearch(IndexFile& file, std::string_view key, std::ostream& out) {
  const SearchPath path = searchKey(file, key);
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
  if (path.end == SearchEnd::PAST_END) {
    out << ' ' << path.next << " (fuera del archivo)";
  }
  out << '\n';
  return reachedALeaf(path);
}

bool writeSearchJson(IndexFile& file, std::string_view key, JsonWriter& json) {
  const SearchPath path = searchKey(file, key);
  json.beginObject().key("clave").string(key).key("resultado");
  switch (path.end) {
    case SearchEnd::FOUND:
      json.string("encontrada").key("referencia").number(path.ref);
      break;
    case SearchEnd::NOT_FOUND:
      json.string("ausente");
      break;
    default:
      json.string("sin_respuesta");
      break;
  }
  json.key("camino").beginArray();
  for (std::size_t i = 0; i < path.depth; ++i) {
    json.beginObject().key("registro").number(path.steps[i].record);
    json.key("ranura").number(path.steps[i].slot).endObject();
  }
  json.endArray();
  if (path.end == SearchEnd::PAST_END) {
    json.key("fuera_del_archivo").number(path.next);
  }
  json.endObject();
  return reachedALeaf(path);
}

int runSearchTool(const std::vector<std::string>& argv, FileIo& io, std::istream& in,
                  std::ostream& out, std::ostream& err) {
  static const ToolInfo tool{
      "patentes-buscar",
      "ARCHIVO [--json] [CLAVE...]",
      "Busca cada clave (las dadas, o sin ellas una por línea de la entrada estándar)\n"
      "como la busca la inserción, desde el registro 0, y escribe una línea por clave:\n"
      "si está, con su referencia, y el camino, cada registro de la raíz a la hoja como\n"
      "registro[ranura]: en un nodo interno la ranura del hijo que sigue (0 a la\n"
      "cantidad de claves), en la hoja la ranura de búsqueda (la de la clave si está).\n"
      "Las letras minúsculas valen como mayúsculas (abc123 es ABC123); en la entrada,\n"
      "las líneas vacías se saltan, y valen los finales de línea CR LF y una marca de\n"
      "orden de bytes UTF-8 al principio. Un texto que no es una patente se nombra en\n"
      "la salida de errores y la búsqueda sigue con las demás; la salida es entonces 2.\n"
      "  --json  lo mismo como un objeto JSON en una línea\n"
      "Solo lee el archivo. Sale con 0 al terminar, 1 si el índice no es correcto y 2 si\n"
      "no se puede leer o la línea de órdenes es incorrecta.\n",
      {"--json"},
      true};
  return runReadingTool(tool, argv, io, out, err,
                        [&in](const ToolArguments& arguments, CheckedIndex& index,
                              std::ostream& output, std::ostream& errors) {
                          bool badKey = false;
                          bool lost = false;
                          JsonWriter json(output);
                          const bool asJson = arguments.has("--json");
                          if (asJson) {
                            json.beginDocument(arguments.file).key("busquedas").beginArray();
                          }
                          const auto search = [&](std::string_view text) {
                            const std::optional<std::string> plate = plateOf(text);
                            if (!plate) {
                              complain(tool, errors, notAPlate(text));
                              badKey = true;
                              if (asJson) {
                                json.beginObject().key("clave").string(text);
                                json.key("resultado").string("no_es_patente").endObject();
                              }
                            } else if (!(asJson ? writeSearchJson(index.file, *plate, json)
                                                : writeSearch(index.file, *plate, output))) {
                              lost = true;
                            }
                          };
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
                                lines.skipRest();
                              }
                            }
                            if (in.bad()) {
                              complain(tool, errors, "no se pudo leer la entrada estándar");
                              badKey = true;
                            }
                          }
                          if (asJson) {
                            json.endArray().endDocument();
                          }
                          return lost ? EXIT_UNSOUND : (badKey ? EXIT_UNREADABLE : EXIT_DONE);
                        });
}

}  // namespace patentes
