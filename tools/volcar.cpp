/*
 * Turns an index into text lines by walking its leaves in chain order. runDumpTool hands its tool
 * description and a callback to runReadingTool; the callback passes the checked index's file to
 * dumpIndex and drops the key count it returns.
 */
#include "tools/volcar.h"
#include "tools/command_line.h"

#include <ostream>

#include "index/descent.h"
#include "index/node.h"
#include "tools/plate_text.h"

namespace patentes {

std::uint64_t dumpIndex(IndexFile& file, std::ostream& out) {
  const std::uint32_t records = file.size();
  if (records == 0) {
    return 0;
  }
  std::uint64_t keys = 0;
  LeafWalk walk(file, records);
  // The body runs before the first next(), so the leaf the walk starts on is written too; the
  // return on zero records keeps an empty file from getting here.
  do {
    const NodeView leaf = walk.leaf();
    // Slots count from 1: with three in use, i takes 1, 2 and 3.
    for (std::size_t i = 1; i <= leaf.slotsInUse(); ++i) {
      const PlateKey key = leaf.key(i);
      if (isPlate(key.text())) {
        out << key.text();  // as escapedText leaves it, without making a copy
      } else {
        out << escapedText(key.text());
      }
      out << '\t' << leaf.ptr(i) << '\n';
    }
    keys += leaf.slotsInUse();
  } while (walk.next());
  return keys;
}

int runDumpTool(const std::vector<std::string>& argv, FileIo& io, std::ostream& out,
                std::ostream& err) {
  static const ToolInfo tool{
      "patentes-volcar",
      "ARCHIVO",
      "Escribe cada clave del índice y su referencia, en orden de claves, una por línea,\n"
      "separadas por un tabulador, y nada más; patentes-cargar lee esas líneas.\n"
      "Solo lee el archivo. Sale con 0 al terminar, 1 si el índice no es correcto y 2 si\n"
      "no se puede leer o la línea de órdenes es incorrecta.\n",
      {},
      false,
      true,
      true};
  return runReadingTool(
      tool, argv, io, out, err,
      [](const ToolArguments&, CheckedIndex& index, std::ostream& output, std::ostream&) {
        dumpIndex(index.file, output);
        return EXIT_DONE;
      });
}

}  // namespace patentes
