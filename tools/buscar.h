// The search tool: for each key, whether the index holds it, its DataRef and
// the path that the search from record 0 takes to the leaf.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "index/file_io.h"
#include "index/index_file.h"
#include "tools/json_text.h"

namespace patentes {

// Searches the plate `key` in `file` (open) as insertion descends and writes
// one line to `out`: the key, "encontrada" with its DataRef or "no está", and
// the path, each record from the root to the leaf as "record[slot]" (the child
// slot taken in an internal node, the search slot in the leaf); in an empty
// file the key is not there and the path is empty. Returns false
// when the path did not reach a leaf (a child past the end, a level out of
// step, a tree too deep), saying so on the line. Throws RunError when a read
// fails.
bool writeSearch(IndexFile& file, std::string_view key, std::ostream& out);

// As writeSearch, as one object of `json`: "clave", "resultado"
// ("encontrada", "ausente" or "sin_respuesta"), "referencia" when found,
// "camino" (a list of {"registro", "ranura"}) and, when the path leaves the
// file, "fuera_del_archivo" (the record it would have read).
bool writeSearchJson(IndexFile& file, std::string_view key, JsonWriter& json);

// The run of patentes-buscar: FILE [--json] [KEY...], or with no KEY one key per line of
// `in` (tools/input_line.h; empty lines passed over). Small letters count as
// capitals (plateOf). `argv` holds the arguments after the program's name;
// the file is opened through `io` for reading only. A text that is not a
// plate is named, escaped, on `err` and the run goes on; the run then ends
// with EXIT_UNREADABLE.
// With --json the answers are one JSON object (tools/json_text.h) whose
// "busquedas" lists them in order, a text that is not a plate as
// {"clave": TEXT, "resultado": "no_es_patente"}.
// It reads only the records on the paths of its keys and judges only those
// (counts, fill, keys, and the bounds that the separators above set, as the
// tree check holds them); on a path that does not hold it reads and checks
// the whole file and, unless that finds it readable, answers nothing and
// refuses the index as the other reading tools do (refuseUnsound).
// Returns the exit code (see tools/command_line.h).
int runSearchTool(const std::vector<std::string>& argv, FileIo& io, std::istream& in,
                  std::ostream& out, std::ostream& err);

}  // namespace patentes
