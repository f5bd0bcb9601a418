#include "tools/buscar.h"

#include <istream>
#include <optional>
#include <ostream>
#include <sstream>

#include "index/descent.h"
#include "index/node.h"
#include "index/plate_key.h"
#include "tools/command_line.h"
#include "tools/input_line.h"
#include "tools/json_text.h"
#include "tools/plate_text.h"

namespace patentes {

namespace {

// Above the rank of every plate: no upper bound.
constexpr std::uint64_t NO_BOUND = UINT64_MAX;

// True when every record on `path` (a search that reached a leaf) is as the
// tree check would find it in its place: its count fits and its fill, every
// key in use a plate, ascending and within the bounds that the separators
// above set, and a leaf reached below a separator begins with it (the
// separator is the least key of its subtree). Views each record again, in
// place inside readInPlace; holds nothing with a destructor.
bool pathHolds(IndexFile& file, const SearchPath& path) {
  NodeRecord room;
  std::uint64_t low = 0;
  std::uint64_t high = NO_BOUND;
  bool lowIsSeparator = false;
  for (std::size_t depth = 0; depth < path.depth; ++depth) {
    const SearchStep& step = path.steps[depth];
    const NodeView node = file.viewRecordAt(step.record, room);
    const std::size_t count = node.count();
    if (!countFits(count) || !levelFits(node.level(), ROOT_LEVEL) ||
        count < leastKeys(step.record == 0, node.level())) {
      return false;
    }
    std::uint64_t previous = 0;
    for (std::size_t i = 1; i <= count; ++i) {
      const PlateKey key = node.key(i);
      const std::uint64_t rank = rankOf(key);
      if (!isPlateKey(key) || (i > 1 && !(previous < rank)) || rank < low || rank >= high) {
        return false;
      }
      previous = rank;
    }
    if (node.level() == 0) {
      return !lowIsSeparator || rankOf(node.key(1)) == low;
    }
    const std::size_t child = step.slot;
    if (child >= 1) {
      low = rankOf(node.key(child));
      lowIsSeparator = true;
    }
    if (child < count) {
      high = rankOf(node.key(child + 1));
    }
  }
  return false;  // the search reached no leaf
}

// The search of `key` in `file` (open), its records viewed in place; `holds`
// as pathHolds says (true in an empty index, which holds no key).
SearchPath searchKey(IndexFile& file, std::string_view key, bool& holds) {
  SearchPath path;
  file.readInPlace([&] {
    path = searchFromRoot(file, PlateKey::fromText(key));
    holds = path.depth == 0 || pathHolds(file, path);
  });
  if (file.size() == 0) {
    path.end = SearchEnd::NOT_FOUND;  // an empty index holds no key
    holds = true;
  }
  return path;
}

bool reachedALeaf(const SearchPath& path) {
  return path.end == SearchEnd::FOUND || path.end == SearchEnd::NOT_FOUND;
}

// The line of the search of `key` that took `path`.
void writeSearchLine(std::string_view key, const SearchPath& path, std::ostream& out) {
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
}

// The object of the search of `key` that took `path`.
void writeSearchObject(std::string_view key, const SearchPath& path, JsonWriter& json) {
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
}

}  // namespace

bool writeSearch(IndexFile& file, std::string_view key, std::ostream& out) {
  bool holds = false;
  const SearchPath path = searchKey(file, key, holds);
  writeSearchLine(key, path, out);
  return reachedALeaf(path);
}

bool writeSearchJson(IndexFile& file, std::string_view key, JsonWriter& json) {
  bool holds = false;
  const SearchPath path = searchKey(file, key, holds);
  writeSearchObject(key, path, json);
  return reachedALeaf(path);
}

int runSearchTool(const std::vector<std::string>& argv, FileIo& io, std::istream& in,
                  std::ostream& out, std::ostream& err) {
  static const ToolInfo tool{
      .name = "patentes-buscar",
      .usage = "ARCHIVO [--json] [CLAVE...]",
      .help =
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
          "Lee solo los registros de los caminos de sus claves, no el archivo entero, y juzga\n"
          "solo esos: si uno no es como los escribe el programa, no responde ninguna y sale\n"
          "con 1; un registro fuera de esos caminos puede estar dañado sin que lo note.\n"
          "Solo lee el archivo. Sale con 0 al terminar, 1 si el índice no es correcto y 2 si\n"
          "no se puede leer o la línea de órdenes es incorrecta.\n",
      .options = {"--json"},
      .takesOperands = true,
      .checksWholeFile = false};
  // Without keys on the command line they are all read from the input before
  // the index is: whoever types them never holds a writer's commit back.
  std::vector<std::string> typed;
  bool inputFailed = false;
  const auto readTyped = [&](const ToolArguments& arguments) {
    if (!arguments.operands.empty()) {
      return;
    }
    InputLines lines(in);
    std::string text;
    bool cut = false;
    while (lines.read(text, cut)) {
      if (!text.empty()) {
        typed.push_back(text);  // a line cut short is no plate either
      }
      if (cut) {
        lines.skipRest();
      }
    }
    inputFailed = in.bad();
  };
  return runReadingTool(
      tool, argv, io, out, err,
      [&](const ToolArguments& arguments, CheckedIndex& index, std::ostream& output,
          std::ostream& errors) {
        // Answers and complaints wait for the end: an index found unsound on
        // some path answers nothing, as the tools that check the whole file.
        std::ostringstream answers;
        std::ostringstream complaints;
        IndexFile& file = index.file;
        // The whole file is checked only when something the search read
        // does not hold, to say what the file holds, as the other tools do.
        bool checked = false;
        bool refused = false;
        const auto judgeWholeFile = [&] {
          checked = true;
          refused = !checkReadable(index);
        };
        if (!file.holdsWholeRecords() || file.size() > MAX_RECORDS) {
          judgeWholeFile();
        }
        bool badKey = false;
        bool lost = false;
        JsonWriter json(answers);
        const bool asJson = arguments.has("--json");
        if (asJson) {
          json.beginDocument(arguments.file).key("busquedas").beginArray();
        }
        const auto search = [&](std::string_view text) {
          const std::optional<std::string> plate = plateOf(text);
          if (!plate) {
            complain(tool, complaints, notAPlate(text));
            badKey = true;
            if (asJson) {
              json.beginObject().key("clave").string(text);
              json.key("resultado").string("no_es_patente").endObject();
            }
            return;
          }
          bool holds = false;
          const SearchPath path = searchKey(file, *plate, holds);
          if (!holds && !checked) {
            judgeWholeFile();
          }
          if (refused) {
            return;
          }
          if (asJson) {
            writeSearchObject(*plate, path, json);
          } else {
            writeSearchLine(*plate, path, answers);
          }
          lost = lost || !reachedALeaf(path);
        };
        const std::vector<std::string>& texts =
            arguments.operands.empty() ? typed : arguments.operands;
        for (auto text = texts.begin(); text != texts.end() && !refused; ++text) {
          search(*text);
        }
        if (!refused && inputFailed) {
          complain(tool, complaints, "no se pudo leer la entrada estándar");
          badKey = true;
        }
        if (refused) {
          return refuseUnsound(tool, index, arguments.file, errors);
        }
        if (asJson) {
          json.endArray().endDocument();
        }
        output << answers.str();
        errors << complaints.str();
        return lost ? EXIT_UNSOUND : (badKey ? EXIT_UNREADABLE : EXIT_DONE);
      },
      readTyped);
}

}  // namespace patentes
