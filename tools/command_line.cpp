#include "tools/command_line.h"
#include "tools/plate_text.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <sstream>

#include "index/file_io.h"
#include "runtime/run_error.h"

namespace patentes {

namespace {

// The options that every tool takes, after its own in its help.
constexpr std::string_view COMMON_HELP =
    "  -h, --help  muestra esta ayuda y termina\n"
    "  --version   muestra el nombre y la versión y termina\n"
    "  --          termina las opciones: lo que sigue es ARCHIVO (o una clave), aunque\n"
    "              empiece con -\n";

void writeUsage(const ToolInfo& tool, std::ostream& stream) {
  stream << "uso: " << tool.name << " " << tool.usage << '\n';
}

// An argument before "--" that begins with '-' is an option; a lone "-" is
// not, and stays a file name.
bool isOption(const std::string& argument) {
  return argument.size() > 1 && argument[0] == '-';
}

bool asksForHelp(const std::string& argument) {
  return argument == "-h" || argument == "--help";
}

}  // namespace

bool ToolArguments::has(std::string_view option) const {
  return std::find(options.begin(), options.end(), option) != options.end();
}

std::vector<std::string> ToolArguments::valuesOf(std::string_view option) const {
  std::vector<std::string> given;
  for (const auto& [name, value] : values) {
    if (name == option) {
      given.push_back(value);
    }
  }
  return given;
}

const std::string* ToolArguments::value(std::string_view option) const {
  for (auto at = values.rbegin(); at != values.rend(); ++at) {
    if (at->first == option) {
      return &at->second;
    }
  }
  return nullptr;
}

namespace {

// The first fault of the options given, or "" when there is none.
std::string optionFault(const ToolInfo& tool, const ToolArguments& arguments) {
  for (const ExclusiveOptions& group : tool.exclusive) {
    std::vector<std::string_view> given;
    for (const std::string& option : arguments.options) {
      if (std::find(group.options.begin(), group.options.end(), option) != group.options.end()) {
        given.push_back(option);
      }
    }
    if (given.size() > 1) {
      return std::string(given[0]) + " y " + std::string(given[1]) +
             " se excluyen: " + std::string(group.reason);
    }
  }
  for (const RequiredOption& rule : tool.required) {
    if (arguments.has(rule.option) && !arguments.has(rule.needs)) {
      return std::string(rule.option) + " pide " + std::string(rule.needs) + ": " +
             std::string(rule.reason);
    }
  }
  return "";
}

}  // namespace

int parseArguments(const ToolInfo& tool, const std::vector<std::string>& argv,
                   ToolArguments& arguments, std::ostream& out, std::ostream& err) {
  const auto optionsEnd = std::find(argv.begin(), argv.end(), "--");
  // A request for help or for the version is answered whatever else the
  // command line holds.
  for (auto argument = argv.begin(); argument != optionsEnd; ++argument) {
    if (std::find(tool.valued.begin(), tool.valued.end(), *argument) != tool.valued.end()) {
      if (argument + 1 == optionsEnd) {
        break;
      }
      ++argument;  // a value, even "-h", is no request
      continue;
    }
    if (asksForHelp(*argument) || *argument == "--version") {
      if (asksForHelp(*argument)) {
        writeUsage(tool, out);
        out << tool.help << COMMON_HELP;
      } else {
        out << tool.name << " " << PATENTES_VERSION << '\n';
      }
      if (!out.flush()) {
        complain(tool, err, "no se pudo escribir la salida (¿disco lleno?)");
        return EXIT_UNREADABLE;
      }
      return EXIT_DONE;
    }
  }
  bool fileSeen = false;
  for (auto at = argv.begin(); at != argv.end(); ++at) {
    const std::string& argument = *at;
    if (at == optionsEnd) {
      continue;
    }
    if (at < optionsEnd && isOption(argument)) {
      const std::size_t equals = argument.find('=');
      const std::string name = argument.substr(0, equals);
      const bool valued =
          std::find(tool.valued.begin(), tool.valued.end(), name) != tool.valued.end();
      if (!valued && equals != std::string::npos) {
        refuseCommandLine(tool, err, "opción desconocida: " + escapedText(argument));
        return EXIT_UNREADABLE;
      }
      if (std::find(tool.options.begin(), tool.options.end(), name) == tool.options.end()) {
        refuseCommandLine(tool, err, "opción desconocida: " + escapedText(argument));
        return EXIT_UNREADABLE;
      }
      if (valued) {
        if (equals == std::string::npos && at + 1 >= optionsEnd) {
          refuseCommandLine(tool, err, "falta el valor de " + name);
          return EXIT_UNREADABLE;
        }
        arguments.values.emplace_back(
            name, equals == std::string::npos ? *++at : argument.substr(equals + 1));
      }
      if (!arguments.has(name)) {
        arguments.options.push_back(name);
      }
    } else if (!fileSeen) {
      arguments.file = argument;
      fileSeen = true;
    } else {
      arguments.operands.push_back(argument);
    }
  }
  if (const std::string fault = optionFault(tool, arguments); !fault.empty()) {
    refuseCommandLine(tool, err, fault);
    return EXIT_UNREADABLE;
  }
  if (!fileSeen) {
    refuseCommandLine(tool, err, "falta el archivo");
    return EXIT_UNREADABLE;
  }
  if (!tool.takesOperands && !arguments.operands.empty()) {
    refuseCommandLine(tool, err, "sobra el operando " + escapedText(arguments.operands.front()));
    return EXIT_UNREADABLE;
  }
  return -1;
}

void refuseCommandLine(const ToolInfo& tool, std::ostream& err, std::string_view reason) {
  complain(tool, err, reason);
  err << "Pruebe '" << tool.name << " --help' para más información.\n";
}

std::string openFailure(int code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
      return "no existe el archivo";
    case ERROR_PATH_NOT_FOUND:
      return "no existe la carpeta";
    case ERROR_TOO_MANY_OPEN_FILES:
      return "hay demasiados archivos abiertos";
    case ERROR_ACCESS_DENIED:
      return "acceso denegado, o no es un archivo común";
    case ERROR_INDEX_LOCKED:
      return "otro programa lo tiene abierto para escribir";
    default:
      return "error " + std::to_string(code);
  }
}

void complain(const ToolInfo& tool, std::ostream& err, std::string_view message) {
  err << tool.name << ": " << message << '\n';
}

bool checkReadable(CheckedIndex& index) {
  // The shape must be read first, because checkTree walks it instead of making its own pass, and
  // fills index.tree on the way.
  index.shape = readTreeShape(index.file, ShapeDetail::KEYS);
  index.check = checkTree(index.shape, index.file, rulesOf(TreeView::AS_STORED), &index.tree);
  // Comparing totals proves that no other kind is present: 3 faults with 3 unreached pass, 4 with
  // 3 do not, and a tree without faults passes as 0 == 0.
  return index.check.faults == index.check.faultsOf(FaultKind::UNREACHED);
}

int refuseUnsound(const ToolInfo& tool, CheckedIndex& index, const std::string& file,
                  std::ostream& err) {
  const TreeCheck recovered = checkTree(
      index.shape, index.file, {TreeView::AS_RECOVERED, KeyRule::PLATE, FaultDetail::VERDICT});
  complain(tool, err,
           escapedText(file) +
               (recovered.repairs()
                    ? " guarda una inserción interrumpida, que patentes o patentes-cargar "
                      "reparan al abrirlo"
                    : " no es un índice correcto; patentes-verificar nombra sus fallas"));
  return EXIT_UNSOUND;
}

namespace {

// The part of a reading tool's run that may hold the commit lock: takes it,
// checks the tree and runs `work`, writing to `out` and `err` as it goes.
// Returns the exit code; the caller lets the lock go.
int readUnderLock(const ToolInfo& tool, const ToolArguments& arguments, IndexFile& file,
                  std::ostream& out, std::ostream& err, const ReadingWork& work) {
  try {
    // The pass over the file sees one commit: the commit lock keeps a writer
    // from committing meanwhile.
    std::chrono::milliseconds waited{0};
    switch (file.beginReading(&waited)) {
      case IndexFile::ReadState::BUSY:
        complain(tool, err,
                 "el índice " + escapedText(arguments.file) + " se está escribiendo desde hace " +
                     std::to_string(waited.count() / 1000) + " s; pruebe de nuevo");
        return EXIT_PENDING;
      case IndexFile::ReadState::HOT_JOURNAL:
        complain(tool, err,
                 escapedText(arguments.file) +
                     " guarda una escritura sin terminar, que patentes o patentes-cargar "
                     "deshacen al abrirlo; no se leyó nada");
        return EXIT_PENDING;
      case IndexFile::ReadState::READY:
        break;
    }
    if (file.lockedByAnother()) {
      complain(tool, err,
               "aviso: el programa tiene abierto " + escapedText(arguments.file) +
                   "; lo que sigue es su última escritura terminada");
    }
    CheckedIndex index{file, {}, {}};
    if (tool.checksWholeFile && !checkReadable(index) && tool.stopsOnFaults) {
      return refuseUnsound(tool, index, arguments.file, err);
    }
    return work(arguments, index, out, err);
  } catch (const RunError& error) {
    complain(tool, err,
             "no se puede leer " + escapedText(arguments.file) + ": " + formatRunError(error));
    return EXIT_UNREADABLE;
  }
}

}  // namespace

int runReadingTool(const ToolInfo& tool, const std::vector<std::string>& argv, FileIo& io,
                   std::ostream& out, std::ostream& err, const ReadingWork& work,
                   const std::function<void(const ToolArguments&)>& beforeReading) {
  ToolArguments arguments;
  if (const int code = parseArguments(tool, argv, arguments, out, err); code >= 0) {
    return code;
  }
  IndexFile file(io);
  file.bind(arguments.file);
  if (const int code = file.tryOpen(); code != 0) {
    complain(tool, err,
             "no se puede abrir " + escapedText(arguments.file) + ": " + openFailure(code));
    return EXIT_UNREADABLE;
  }
  if (beforeReading) {
    beforeReading(arguments);
  }
  // What the tool says while it holds the commit lock waits in `errors`, and
  // its output in `buffered`, until it has let the lock go: a reader of
  // either that stalls (`| less`, a stopped terminal) never holds a writer's
  // commit back. A tool whose output streams from the file as it goes (the
  // dump) writes to `out` itself, once it has let go (see ReadingWork).
  std::ostringstream errors;
  std::ostringstream buffered;
  const int code =
      readUnderLock(tool, arguments, file, tool.streamsOutput ? out : buffered, errors, work);
  file.endReading();
  err << errors.str() << std::flush;
  out << buffered.str();
  if (!out.flush()) {
    complain(tool, err, "no se pudo escribir la salida (¿disco lleno?); está incompleta");
    return EXIT_UNREADABLE;
  }
  return code;
}

std::vector<std::string> argumentsOf(int argc, char** argv) {
  // With argc 3 this copies argv[1] and argv[2]; with argc 0 there is no program name to skip and
  // the range is empty.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void reportNoMemory(std::string_view name) noexcept {
  static constexpr std::string_view MESSAGE =
      ": no hay memoria suficiente; se detuvo sin terminar\n";
  char line[128];
  // The name is cut so that the message, with its line end, always fits in `line`. The message
  // takes 52 bytes, leaving 76 for the name; "patentes-buscar" uses 15, for 67 in all. No
  // terminating zero is stored, since the write is given the length.
  const std::size_t length = std::min(name.size(), sizeof line - MESSAGE.size());
  std::memcpy(line, name.data(), length);
  std::memcpy(line + length, MESSAGE.data(), MESSAGE.size());
  // One write of less than PIPE_BUF bytes, which a pipe takes whole.
  while (::write(STDERR_FILENO, line, length + MESSAGE.size()) < 0 && errno == EINTR) {
  }
}

}  // namespace patentes
