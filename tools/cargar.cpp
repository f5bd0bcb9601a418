#include "tools/cargar.h"

#include <charconv>
#include <istream>
#include <ostream>

#include "index/bulk_load.h"
#include "index/insert.h"
#include "index/recovery.h"
#include "runtime/run_error.h"
#include "tools/command_line.h"
#include "tools/input_line.h"
#include "tools/plate_text.h"

namespace patentes {

std::optional<LoadLine> parseLoadLine(std::string_view line, std::uint64_t number,
                                      std::string& problem) {
  const std::size_t tab = line.find('\t');
  const std::string_view key = line.substr(0, tab);
  std::optional<std::string> plate = plateOf(key);
  if (!plate) {
    problem = notAPlate(key);
    return std::nullopt;
  }
  LoadLine parsed{std::move(*plate), static_cast<DataRef>(number)};
  if (tab == std::string_view::npos) {
    return parsed;
  }
  const std::string_view ref = line.substr(tab + 1);
  unsigned value = 0;
  const auto [end, error] = std::from_chars(ref.data(), ref.data() + ref.size(), value);
  if (ref.empty() || error != std::errc() || end != ref.data() + ref.size() || value > 0xFFFF) {
    problem = "la referencia \"" + escapedText(ref) + "\" no es un número de 0 a 65535";
    return std::nullopt;
  }
  parsed.ref = static_cast<DataRef>(value);
  return parsed;
}

namespace {

// What a key does to a load that builds an empty index bottom up: true when
// it is dealt with (stored, a duplicate, or the index full); false when it
// came out of order, after which the build is finished and the key and those
// after it are inserted one by one.
bool addInOrder(std::optional<BulkBuilder>& bulk, const LoadLine& line, LoadResult& result) {
  switch (bulk->add(PlateKey::fromText(line.key), line.ref)) {
    case BulkBuilder::Added::STORED:
      ++result.stored;
      return true;
    case BulkBuilder::Added::DUPLICATE:
      ++result.duplicates;
      return true;
    case BulkBuilder::Added::FULL:
      result.full = true;
      return true;
    case BulkBuilder::Added::OUT_OF_ORDER:
      break;
  }
  bulk->finish();
  bulk.reset();
  return false;
}

// The lines of `in` into `file`, as loadIndex says, through `bulk` while it
// lasts.
void loadLines(IndexFile& file, std::istream& in, std::optional<BulkBuilder>& bulk,
               LoadResult& result) {
  InputLines lines(in);
  std::string text;
  bool cut = false;
  while (lines.read(text, cut)) {
    result.lines = lines.number();
    if (cut) {
      result.problem = "tiene más de " + std::to_string(MAX_INPUT_LINE) + " caracteres";
      result.badLine = result.lines;
      return;
    }
    if (text.empty()) {
      continue;
    }
    const std::optional<LoadLine> line = parseLoadLine(text, result.lines, result.problem);
    if (!line) {
      result.badLine = result.lines;
      return;
    }
    if (bulk && addInOrder(bulk, *line, result)) {
      if (result.full) {
        return;
      }
      continue;
    }
    if (file.size() == 0) {
      writeFirstRoot(line->key, line->ref, file);
      ++result.stored;
      continue;
    }
    switch (insertKey(line->key, line->ref, file)) {
      case INSERT_DONE:
        ++result.stored;
        break;
      case INSERT_DUPLICATE:
        ++result.duplicates;
        break;
      default:
        result.full = true;
        return;
    }
  }
}

// The loader's side of a wait for the readers of the index: one line on
// standard error once it has waited a while; it waits for as long as they
// hold the index (a kill meanwhile leaves it as it was).
class ReadersAwaited final : public CommitWait {
 public:
  ReadersAwaited(const ToolInfo& tool, std::ostream& err, std::string file)
      : tool_(tool), err_(err), file_(std::move(file)) {}
  void waitShown(std::chrono::milliseconds waited) override {
    complain(tool_, err_,
             "espera desde hace " + std::to_string(waited.count() / 1000) +
                 " s a que otro programa deje de leer " + escapedText(file_));
    err_.flush();
  }
  bool keepWaiting() override { return true; }
  void waitEnded() override {}

 private:
  const ToolInfo& tool_;
  std::ostream& err_;
  std::string file_;
};

}  // namespace

LoadResult loadIndex(IndexFile& file, std::istream& in) {
  LoadResult result;
  std::optional<BulkBuilder> bulk;
  if (file.inTransaction() && file.size() == 0) {
    bulk.emplace(file);
  }
  loadLines(file, in, bulk, result);
  if (bulk) {
    bulk->finish();
  }
  return result;
}

int runLoadTool(const std::vector<std::string>& argv, FileIo& io, std::istream& in,
                std::ostream& out, std::ostream& err) {
  static const ToolInfo tool{
      "patentes-cargar",
      "ARCHIVO < LINEAS",
      "Inserta en el índice, con la inserción del programa, cada clave de la entrada\n"
      "estándar: una por línea, la clave sola o la clave, un tabulador y su referencia\n"
      "(0 a 65535), como las escribe patentes-volcar. Una clave sola lleva como\n"
      "referencia su número de línea (módulo 65536). Crea el índice si no existe. Las\n"
      "claves repetidas se cuentan y se omiten. Las letras minúsculas valen como\n"
      "mayúsculas (abc123 es ABC123); las líneas vacías se saltan, y valen los finales\n"
      "de línea CR LF y una marca de orden de bytes UTF-8 al principio. Una línea\n"
      "incorrecta detiene la carga antes de escribir nada de ella y se nombra con su\n"
      "número.\n"
      "En un índice vacío, las claves que vienen en orden (como las escribe\n"
      "patentes-volcar) arman el árbol de abajo arriba con los nodos llenos, 56 claves,\n"
      "para que el índice más grande quepa de nuevo en un archivo; la primera clave\n"
      "fuera de orden termina ese armado y las siguientes se insertan una a una.\n"
      "Sale con 0 al terminar, 1 si el índice no es correcto (sin cargar nada) y 2 si\n"
      "una línea es incorrecta, el índice se llena, no se puede leer o escribir, o la\n"
      "línea de órdenes es incorrecta.\n",
      {}};
  ToolArguments arguments;
  if (const int code = parseArguments(tool, argv, arguments, out, err); code >= 0) {
    return code;
  }
  ReadersAwaited wait(tool, err, arguments.file);
  IndexFile file(io);
  file.setCommitWait(&wait);
  file.bind(arguments.file);
  int code = file.tryOpen();
  if (code == ERROR_FILE_NOT_FOUND) {
    code = file.tryOpenOrCreate();
  }
  if (code != 0) {
    complain(tool, err,
             "no se puede abrir " + escapedText(arguments.file) + ": " + openFailure(code));
    return EXIT_UNREADABLE;
  }
  LoadResult result;
  try {
    // As the program does at its opening, under the lock: an unfinished
    // commit is rolled back, or an insertion that a kill stopped between its
    // writes in a file of an earlier build is set right, before anything is
    // read.
    switch (prepareForWriting(file)) {
      case OpenRecovery::REPAIRED:
        out << "Se reparó una inserción interrumpida antes de cargar.\n";
        break;
      case OpenRecovery::ROLLED_BACK:
        out << "Se deshizo una escritura sin terminar antes de cargar.\n";
        break;
      default:
        break;
    }
    CheckedIndex index{file, {}, {}};
    if (!checkReadable(index)) {
      complain(tool, err,
               escapedText(arguments.file) +
                   " no es un índice correcto; patentes-verificar nombra sus fallas. No se "
                   "cargó nada");
      return EXIT_UNSOUND;
    }
    // The whole load is one transaction, committed at its end whatever
    // stopped it; a failure undoes it.
    file.begin();
    result = loadIndex(file, in);
    file.commit();
    result.inputFailed = in.bad();
  } catch (const RunError& error) {
    complain(tool, err,
             "falló la lectura o escritura de " + escapedText(arguments.file) + ": " +
                 formatRunError(error) + "; el índice quedó como antes de la carga");
    return EXIT_UNREADABLE;
  }
  try {
    // As the program at its end: the loaded keys are on the disk, or the
    // load says that they may not be.
    file.close();
  } catch (const RunError& error) {
    complain(tool, err,
             "el sistema no pudo poner en el disco lo escrito en " + escapedText(arguments.file) +
                 ": " + formatRunError(error));
    return EXIT_UNREADABLE;
  }
  out << "Claves insertadas: " << result.stored << "\nRepetidas, omitidas: " << result.duplicates
      << '\n';
  if (!out.flush()) {
    complain(tool, err, "no se pudo escribir la salida (¿disco lleno?)");
    return EXIT_UNREADABLE;
  }
  if (result.badLine != 0) {
    complain(tool, err,
             "línea " + std::to_string(result.badLine) + ": " + result.problem +
                 "; la carga se detuvo sin escribir nada de esa línea");
    return EXIT_UNREADABLE;
  }
  if (result.inputFailed) {
    complain(tool, err,
             "no se pudo leer la entrada estándar; la carga se detuvo en la línea " +
                 std::to_string(result.lines + 1));
    return EXIT_UNREADABLE;
  }
  if (result.full) {
    complain(tool, err,
             "el índice está lleno: no admite más nodos; la carga se detuvo en la línea " +
                 std::to_string(result.lines));
    return EXIT_UNREADABLE;
  }
  return EXIT_DONE;
}

}  // namespace patentes
