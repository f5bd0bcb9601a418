// The conventions that the companion tools share: one index file named on the
// command line, -h/--help and --version, "--" to end the options, Spanish
// messages, errors on standard error and four exit codes.
//
// Exit codes: EXIT_DONE (0) when the tool did its work, EXIT_UNSOUND (1) when
// the file is not a sound index, EXIT_UNREADABLE (2) when the file cannot be
// read or written, or the command line (or a line of input) is wrong.
#pragma once

#include <functional>
#include <iosfwd>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "index/index_file.h"
#include "index/tree_check.h"
#include "index/tree_levels.h"
#include "index/tree_shape.h"

namespace patentes {

// The tools' exit codes: done, the file is not a sound index, the file cannot
// be read or the command line (or a line of input) is wrong.
inline constexpr int EXIT_DONE = 0;
inline constexpr int EXIT_UNSOUND = 1;
inline constexpr int EXIT_UNREADABLE = 2;
// The index cannot be read now: it holds an unfinished commit, which opening
// it for writing rolls back, or a commit did not end within the wait.
inline constexpr int EXIT_PENDING = 4;

// Options of which one run may give one at most, and why: "--dot" and
// "--franjas" of the picture, for example.
struct ExclusiveOptions {
  std::vector<std::string_view> options;
  std::string_view reason;  // said after their names: "--dot y --franjas se excluyen: REASON"
};

// An option that a run may give only with another: "--semilla" only with
// "--escribir", for example.
struct RequiredOption {
  std::string_view option;
  std::string_view needs;
  std::string_view reason;  // said after their names: "--semilla pide --escribir: REASON"
};

// What a tool says about itself. A tool declares its options here and
// parseArguments holds every run to them, so that each tool refuses a wrong
// command line in the same words.
struct ToolInfo {
  std::string_view name;                         // "patentes-verificar"
  std::string_view usage;                        // the arguments after the name: "ARCHIVO"
  std::string_view help;                         // what --help prints after the usage line
  std::vector<std::string_view> options = {};    // the "--" options it takes
  bool takesOperands = false;                    // arguments after FILE (keys, for example)
  bool stopsOnFaults = true;                     // a faulty tree ends the run before the work
  bool streamsOutput = false;                    // writes to the output itself (see ReadingWork)
  std::vector<ExclusiveOptions> exclusive = {};  // options that exclude each other
  std::vector<RequiredOption> required = {};     // options given only with another
  // Options of `options` that take a value (the argument after them, or what
  // follows '=' in "--option=VALUE") and may be given more than once:
  // "--camino ABC123", "--semilla 7".
  std::vector<std::string_view> valued = {};
  // Reads and checks the whole file before the work (checkReadable); when
  // false the work reads and judges only the records it needs, and calls
  // checkReadable and refuseUnsound itself on a fault it finds.
  bool checksWholeFile = true;
};

// The command line of one run, parsed.
struct ToolArguments {
  std::string file;
  std::vector<std::string> options;   // those given, each once, in the order given
  std::vector<std::string> operands;  // the arguments after FILE, in order
  // Each valued option given and its value, in the order given, repeats kept.
  std::vector<std::pair<std::string, std::string>> values;
  bool has(std::string_view option) const;
  // The last value given to the valued option `option`, or null when none was.
  const std::string* value(std::string_view option) const;
  // The values given to `option`, in order.
  std::vector<std::string> valuesOf(std::string_view option) const;
};

// Parses `argv` for `tool`. Every argument before a "--" that begins with '-'
// (a lone "-" excepted) is an option; every other one, and each after the
// "--", is FILE or an operand. On -h or --help among the options prints the
// usage and the help to `out`, on --version the name and the version, and
// returns EXIT_DONE, whatever else the line holds. A valued option takes the
// argument after it, whatever it holds ("--camino -h" asks for no help), or
// what follows '=' in "--option=VALUE". A wrong command line is
// refused (refuseCommandLine) with its first fault, in this order: an option
// the tool does not take ("opción desconocida: X"), a valued option with no
// value after it ("falta el valor de X"), two options of one ExclusiveOptions
// ("X y Y se excluyen: REASON"), an option of a RequiredOption without the
// one it needs ("X pide Y: REASON"), no FILE ("falta el
// archivo"), an argument after FILE when the tool takes no operands ("sobra
// el operando X"); it then returns EXIT_UNREADABLE, having written nothing to
// `out`. Otherwise fills `arguments` and returns -1. A tool thus never takes
// an option for the name of a file.
int parseArguments(const ToolInfo& tool, const std::vector<std::string>& argv,
                   ToolArguments& arguments, std::ostream& out, std::ostream& err);

// Writes to `err` what is wrong with a command line as coreutils do, on two
// lines: "NAME: REASON", then "Pruebe 'NAME --help' para más información.".
// The caller returns EXIT_UNREADABLE. Text that came from the command line
// must be in `reason` as escapedText shows it.
void refuseCommandLine(const ToolInfo& tool, std::ostream& err, std::string_view reason);

// Says in plain words why an open failed with run-time error `code`.
std::string openFailure(int code);

// Writes "NAME: MESSAGE" and a line end to `err`.
void complain(const ToolInfo& tool, std::ostream& err, std::string_view message);

// An open index as a reading tool finds it: one pass over the file, the
// check of the tree as it stands walked over that pass, and the levels that
// the walk went through.
struct CheckedIndex {
  IndexFile& file;
  TreeCheck check;
  TreeLevels tree;       // the nodes reached, level by level, and the records no node reaches
  TreeShape shape = {};  // the pass over the file that the check walked
};

// Reads the index in `file` (open) once into `index.shape` and checks it as
// it stands (checkTree with AS_STORED) into `index.check`, its levels into
// `index.tree`. Returns true when the check found nothing but records that no
// node reaches (which a killed run leaves behind): the tree can then be read
// as it stands. Returns false on a fault of any other kind. Throws RunError
// when a read fails.
bool checkReadable(CheckedIndex& index);

// Says on `err` why the index of `file`, found not readable by
// checkReadable(index), cannot be read as it stands: an insertion stopped
// between its writes, which the next open repairs, or a fault that the
// verifier names. Returns EXIT_UNSOUND.
int refuseUnsound(const ToolInfo& tool, CheckedIndex& index, const std::string& file,
                  std::ostream& err);

// What a reading tool does with the open index once it has been checked:
// writes its output to `out`, its complaints to `err`, and returns its exit
// code. May throw RunError. It runs holding the commit lock shared, and both
// streams are held in memory until the run lets the lock go after it; but a
// tool with `streamsOutput` gets the real output, and then copies what it
// needs of the file and lets the lock go itself (index.file.endReading())
// before it writes there, so that a stalled reader of its output never holds
// a writer's commit back.
using ReadingWork = std::function<int(const ToolArguments& arguments, CheckedIndex& index,
                                      std::ostream& out, std::ostream& err)>;

// The whole run of a tool that only reads: parses `argv` (the arguments after
// the program's name), opens the file through `io` for reading only, says on
// `err` when the program holds the index open (the figures may then be of a
// moment between two insertions), takes the commit lock shared (waiting at
// most READER_WAIT for a writer's commit, then EXIT_PENDING), reads and
// checks the tree (checkReadable; not when `tool.checksWholeFile` is false)
// and runs `work`; lets the lock go, then
// writes what it held of `err` and `out` (see ReadingWork). When
// `tool.stopsOnFaults`, a fault other than unreached records ends the run
// with EXIT_UNSOUND before `work`. A failed open or read, or output that
// could not all be written to `out`, ends with EXIT_UNREADABLE and its reason
// on `err`. Takes no presence lock and never writes to the file. Once the
// file is open, and before the lock is taken, runs `beforeReading` when
// given: what the tool takes from elsewhere (its standard input) comes
// there, so that a slow supplier never keeps a writer's commit waiting.
int runReadingTool(const ToolInfo& tool, const std::vector<std::string>& argv, FileIo& io,
                   std::ostream& out, std::ostream& err, const ReadingWork& work,
                   const std::function<void(const ToolArguments&)>& beforeReading = {});

// argv as strings, program name dropped.
std::vector<std::string> argumentsOf(int argc, char** argv);

// Writes "NAME: no hay memoria suficiente..." and a line end to standard
// error, allocating nothing, for a tool whose memory ran out.
void reportNoMemory(std::string_view name) noexcept;

// The whole run of the tool `name`, as its main() makes it: returns what
// `run` returns, or EXIT_UNREADABLE after reportNoMemory when memory runs out
// anywhere in it (std::bad_alloc), never an abort. What the run wrote to its
// output before stays as far as it got; a file that it was writing stays as
// the run's own failure paths leave it.
template <typename Run>
int runWithinMemory(std::string_view name, const Run& run) {
  try {
    return run();
  } catch (const std::bad_alloc&) {
    reportNoMemory(name);
    return EXIT_UNREADABLE;
  }
}

}  // namespace patentes
