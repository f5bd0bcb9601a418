// The built companion tools, run as a script would run them on indexes that
// the program grew with G: their figures against the verifier's, the dump and
// load round trip, the picture through a real XML parser and a real SVG
// renderer, and the program's lock.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "index/plate_key.h"
#include "tests/support/hostile_text.h"
#include "tests/support/paced_clock.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_helpers.h"
#include "tests/support/tree_fixtures.h"

namespace patentes {
namespace {

using testing::controlByteIn;
using testing::hostileTexts;
using testing::ProgramRun;

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs `command` with /bin/sh in `folder`, as a script would.
ProgramRun shell(const testing::TempFolder& folder, const std::string& command) {
  testing::ProgramOptions options;
  options.arguments = {"-c", command};
  options.folder = folder.path().string();
  return testing::runProgram("/bin/sh", options);
}

std::string tool(const std::string& name) {
  return std::string(PATENTES_TOOLS_DIR) + "/patentes-" + name;
}

// True when /bin/sh finds `command`.
bool have(const std::string& command) {
  testing::ProgramOptions options;
  options.arguments = {"-c", "command -v " + command};
  return testing::runProgram("/bin/sh", options).exitCode == 0;
}

// Grows `name` in `folder` with the program's G of `keys` keys. G seeds from
// the time of day, which each call fixes at a time of its own: the keys are
// the same at every run of the tests, and two grown indexes never draw the
// same keys.
void grow(const testing::TempFolder& folder, const std::string& name, int keys) {
  static int calls = 0;
  testing::ProgramOptions options;
  options.folder = folder.path().string();
  options.input = name + "\nG\n" + std::to_string(keys) + "\nT\n";
  options.environment = testing::fixedTimeOfDay(360000 + 1731 * ++calls);
  const ProgramRun run = testing::runProgram(PATENTES_BINARY, options);
  ASSERT_EQ(run.exitCode, 0) << run.errors;
}

// The verifier's summary: records, levels, leaves and keys.
std::vector<unsigned long> verifierFigures(const testing::TempFolder& folder,
                                           const std::string& name) {
  const ProgramRun run = shell(folder, tool("verificar") + " " + name);
  EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
  unsigned long records = 0, levels = 0, leaves = 0, keys = 0;
  EXPECT_EQ(std::sscanf(run.output.c_str(),
                        "índice correcto: %lu registros, %lu niveles, %lu hojas, %lu claves",
                        &records, &levels, &leaves, &keys),
            4)
      << run.output;
  return {records, levels, leaves, keys};
}

// "TAG.CLASS COUNT" lines of the probe, as a lookup.
unsigned long countIn(const std::string& lines, const std::string& what) {
  const std::size_t at = lines.find(what + " ");
  return at == std::string::npos ? 0 : std::stoul(lines.substr(at + what.size() + 1));
}

std::string probe(const std::string& mode, const std::string& file) {
  return "python3 '" + std::string(PATENTES_SVG_PROBE) + "' " + mode + " " + file;
}

TEST(ToolPrograms, FiguresSearchAndTheDumpAgreeWithTheVerifierOnAGrownIndex) {
  testing::TempFolder folder("tool-programs");
  grow(folder, "t.idx", 4000);
  const auto figures = verifierFigures(folder, "t.idx");

  const ProgramRun json =
      shell(folder, tool("estadisticas") +
                        " t.idx --json | python3 -c 'import "
                        "json,sys; d=json.load(sys.stdin); print(len(d[\"niveles\"]), "
                        "d[\"nodos\"], d[\"hojas\"], d[\"claves\"], d[\"registros\"])'");
  ASSERT_EQ(json.exitCode, 0) << json.errors;
  EXPECT_EQ(json.output, std::to_string(figures[1]) + " " + std::to_string(figures[0]) + " " +
                             std::to_string(figures[2]) + " " + std::to_string(figures[3]) + " " +
                             std::to_string(figures[0]) + "\n");

  const ProgramRun dump = shell(folder, tool("volcar") + " t.idx > d1.txt");
  ASSERT_EQ(dump.exitCode, 0) << dump.errors;
  const std::string d1 = readText(folder.file("d1.txt"));
  EXPECT_EQ(static_cast<unsigned long>(std::count(d1.begin(), d1.end(), '\n')), figures[3]);

  // Every key of the dump is found, with the reference the dump gives it.
  const ProgramRun search = shell(folder, "cut -f1 d1.txt | " + tool("buscar") + " t.idx");
  ASSERT_EQ(search.exitCode, 0) << search.errors;
  std::istringstream dumped(d1);
  std::istringstream answers(search.output);
  std::string pair;
  std::string answer;
  while (std::getline(dumped, pair)) {
    ASSERT_TRUE(std::getline(answers, answer));
    const std::string key = pair.substr(0, 6);
    EXPECT_EQ(answer.rfind(key + " encontrada, referencia " + pair.substr(7) + "; camino: 0[", 0),
              0u)
        << answer;
  }

  const ProgramRun load =
      shell(folder, tool("cargar") + " copia.idx < d1.txt && " + tool("volcar") +
                        " copia.idx > d2.txt && cmp d1.txt d2.txt");
  EXPECT_EQ(load.exitCode, 0) << load.output << load.errors;
  EXPECT_EQ(load.output,
            "Claves insertadas: " + std::to_string(figures[3]) + "\nRepetidas, omitidas: 0\n");
  EXPECT_EQ(verifierFigures(folder, "copia.idx")[3], figures[3]);

  const ProgramRun bad =
      shell(folder, "printf 'AAA000\\nBAD\\n' | " + tool("cargar") + " copia.idx");
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_NE(bad.errors.find("patentes-cargar: línea 2: \"BAD\" no es una patente"),
            std::string::npos)
      << bad.errors;
}

TEST(ToolPrograms, ThePictureParsesAsXmlAndRendersToAnImageThatIsNotBlank) {
  if (!have("rsvg-convert") || !have("python3")) {
    GTEST_SKIP() << "needs rsvg-convert (librsvg2-bin) and python3, which .ci/run installs";
  }
  testing::TempFolder folder("tool-picture");
  for (const int keys : {150, 4000}) {
    grow(folder, "p.idx", keys);
    const auto figures = verifierFigures(folder, "p.idx");
    const ProgramRun draw = shell(folder, tool("dibujar") + " p.idx > p.svg");
    ASSERT_EQ(draw.exitCode, 0) << draw.errors;
    const ProgramRun elements = shell(folder, probe("elements", "p.svg"));
    ASSERT_EQ(elements.exitCode, 0) << elements.errors;
    // Every record a box or a line of a list; the leaves joined by arrows
    // when they are boxes.
    const unsigned long boxes = countIn(elements.output, "g.nodo");
    const unsigned long listed = countIn(elements.output, "g.fila");
    EXPECT_EQ(boxes + listed, figures[0]) << elements.output;
    EXPECT_EQ(countIn(elements.output, "line.hijo"), boxes - 1) << elements.output;
    EXPECT_EQ(countIn(elements.output, "line.enlace"), listed == 0 ? figures[2] - 1 : 0)
        << elements.output;
    EXPECT_EQ(countIn(elements.output, "text.rotulo"), 2 * figures[1]) << elements.output;

    const ProgramRun render =
        shell(folder, "rsvg-convert -w 800 p.svg -o p.png && " + probe("pixels", "p.png"));
    ASSERT_EQ(render.exitCode, 0) << render.errors;
    unsigned long width = 0, height = 0, inked = 0, colours = 0;
    ASSERT_EQ(
        std::sscanf(render.output.c_str(), "%lu %lu %lu %lu", &width, &height, &inked, &colours), 4)
        << render.output;
    EXPECT_EQ(width, 800u);
    EXPECT_GT(inked, width * height / 100) << "the picture is nearly blank";
    EXPECT_GE(colours, 4u) << "boxes, bars and text should show in several colours";
    std::remove(folder.file("p.idx").c_str());
  }
}

TEST(ToolPrograms, ReadingToolsWorkBesideTheProgramAndTheLoaderWaitsForIt) {
  testing::TempFolder folder("tool-lock");
  grow(folder, "l.idx", 500);
  ProgramRun statistics;
  ProgramRun load;
  testing::ProgramOptions options;
  options.folder = folder.path().string();
  options.input = "l.idx\n";
  options.whileRunning = [&](pid_t, const std::string& output) -> std::optional<std::string> {
    if (output.find("(T)erminar") == std::string::npos) {
      return std::nullopt;
    }
    statistics = shell(folder, tool("estadisticas") + " l.idx");
    load = shell(folder, "echo AAA000 | " + tool("cargar") + " l.idx");
    return "T\n";
  };
  EXPECT_EQ(testing::runProgram(PATENTES_BINARY, options).exitCode, 0);
  EXPECT_EQ(statistics.exitCode, 0) << statistics.errors;
  EXPECT_NE(statistics.errors.find("aviso: el programa tiene abierto l.idx"), std::string::npos)
      << statistics.errors;
  EXPECT_NE(statistics.output.find("Claves: 500\n"), std::string::npos) << statistics.output;
  EXPECT_EQ(load.exitCode, 2);
  EXPECT_NE(load.errors.find("otro programa lo tiene abierto"), std::string::npos) << load.errors;
  EXPECT_EQ(verifierFigures(folder, "l.idx")[3], 500u);
  EXPECT_EQ(shell(folder, tool("estadisticas") + " l.idx").errors, "") << "no notice once it ended";
}

// A file-size limit that falls inside a record, with SIGXFSZ at its default
// as a shell leaves it: the loader's commit comes back short, the load is
// undone whole and ends with the failure (2), and the index is as it was, so
// that the next load or G goes on.
TEST(ToolPrograms, AFileSizeLimitEndsTheLoadWith2AndLeavesASoundIndex) {
  testing::TempFolder folder("tool-size-limit");
  grow(folder, "f.idx", 5000);
  grow(folder, "n.idx", 3000);
  ASSERT_EQ(shell(folder, tool("volcar") + " n.idx > n.txt && " + tool("volcar") + " f.idx > b.txt")
                .exitCode,
            0);
  const std::uintmax_t size = std::filesystem::file_size(folder.file("f.idx"));
  const std::vector<std::uint8_t> before = testing::readFileBytes(folder.file("f.idx"));
  testing::ProgramOptions options;
  options.arguments = {"-c", tool("cargar") + " f.idx < n.txt"};
  options.folder = folder.path().string();
  options.fileSizeLimit = size + 700;
  options.ignoreFileSizeSignal = false;
  const ProgramRun load = testing::runProgram("/bin/sh", options);
  EXPECT_EQ(load.exitCode, 2) << load.errors;
  EXPECT_NE(load.errors.find("Runtime error 101"), std::string::npos) << load.errors;
  EXPECT_EQ(std::filesystem::file_size(folder.file("f.idx")) % 512, 0u);
  EXPECT_TRUE(testing::readFileBytes(folder.file("f.idx")) == before);
  EXPECT_EQ(verifierFigures(folder, "f.idx")[3], 5000u);
  // Every key stored before is there still, and the next load goes on.
  const ProgramRun kept = shell(folder, tool("volcar") + " f.idx > a.txt && sort b.txt > b.s && " +
                                            "sort a.txt > a.s && comm -23 b.s a.s | wc -l");
  EXPECT_EQ(kept.output, "0\n") << kept.errors;
  const ProgramRun next = shell(folder, "echo AAA000 | " + tool("cargar") + " f.idx");
  EXPECT_EQ(next.exitCode, 0) << next.errors;
  verifierFigures(folder, "f.idx");
}

// A named pipe that nobody writes to, a device, a folder: each tool says at
// once that it cannot open it (exit 2), without waiting on the pipe, and the
// loader stores nothing where no record stays.
TEST(ToolPrograms, EachRefusesAFileThatIsNoRegularFileAtOnce) {
  testing::TempFolder folder("tool-not-regular");
  ASSERT_EQ(::mkfifo((folder.path() / "pipe").c_str(), 0600), 0);
  std::filesystem::create_directory(folder.path() / "folder");
  for (const char* file : {"pipe", "/dev/null", "/dev/zero", "folder"}) {
    for (const char* name :
         {"verificar", "estadisticas", "buscar", "volcar", "cargar", "dibujar"}) {
      SCOPED_TRACE(std::string(name) + " " + file);
      testing::ProgramOptions options;
      options.arguments = {"-c", "echo ABC123 | " + tool(name) + " " + file};
      options.folder = folder.path().string();
      options.timeLimit = std::chrono::seconds(20);
      const ProgramRun run = testing::runProgram("/bin/sh", options);
      EXPECT_EQ(run.exitCode, 2) << run.output << run.errors;
      EXPECT_NE(run.errors.find("no es un archivo común"), std::string::npos) << run.errors;
    }
  }
}

// Standard output on a full disk (/dev/full): a dump that is cut short, or
// figures that never reached their reader, end with 2, never as done.
TEST(ToolPrograms, EachEndsWith2WhenItsOutputCannotBeWritten) {
  testing::TempFolder folder("tool-full-output");
  grow(folder, "o.idx", 3000);
  for (const char* command :
       {"verificar o.idx", "estadisticas o.idx", "estadisticas o.idx --json", "buscar o.idx ABC123",
        "volcar o.idx", "dibujar o.idx", "dibujar o.idx --dot", "cargar o.idx < /dev/null"}) {
    SCOPED_TRACE(command);
    const ProgramRun run = shell(folder, tool(command) + " > /dev/full");
    EXPECT_EQ(run.exitCode, 2) << run.errors;
    EXPECT_NE(run.errors.find("no se pudo escribir la salida"), std::string::npos) << run.errors;
  }
  EXPECT_EQ(verifierFigures(folder, "o.idx")[3], 3000u);
}

// Grows `name` in `folder` with the program's G of `keys` keys, its
// generator seeded from the time of day `hundredths` (the preloaded clock),
// so that the keys are the same at every run.
void growFromSeed(const testing::TempFolder& folder, const std::string& name, int keys,
                  unsigned long hundredths) {
  testing::ProgramOptions options;
  options.folder = folder.path().string();
  options.input = name + "\nG\n" + std::to_string(keys) + "\nT\n";
  options.environment = testing::fixedTimeOfDay(hundredths);
  const ProgramRun run = testing::runProgram(PATENTES_BINARY, options);
  ASSERT_EQ(run.exitCode, 0) << run.errors;
}

// The loader's calls on the index and its journal, as strace -P shows them,
// one a line: a run with nothing injected, into a copy of base.idx whose
// journal is there.
std::vector<std::string> callsOfALoad(const testing::TempFolder& folder,
                                      const std::vector<std::string>& calls) {
  std::string names;
  for (const std::string& call : calls) {
    names += (names.empty() ? "" : ",") + call;
  }
  const ProgramRun counted =
      shell(folder, std::string("cp base.idx k.idx && head -c 512 /dev/zero > k.idx-diario && ") +
                        "strace -qq -o calls.txt -P k.idx -P k.idx-diario -e trace=" + names + " " +
                        tool("cargar") + " k.idx < more.txt");
  EXPECT_EQ(counted.exitCode, 0) << counted.errors;
  std::vector<std::string> made;
  std::istringstream lines(readText(folder.file("calls.txt")));
  for (std::string line; std::getline(lines, line);) {
    made.push_back(line);
  }
  return made;
}

// How many of `made` are calls of `call`, and the number among them of the
// first that begins with `start` (0 for none).
std::pair<int, int> countCalls(const std::vector<std::string>& made, const std::string& call,
                               const std::string& start) {
  int count = 0;
  int first = 0;
  for (const std::string& line : made) {
    if (line.starts_with(call + "(")) {
      ++count;
      if (first == 0 && line.starts_with(start)) {
        first = count;
      }
    }
  }
  return {count, first};
}

// A system call of the loader made to fail (strace's fault injection, on the
// index and its journal, done beforehand, only, never on the loading of the program), each kind
// of call in turn at each of its first four calls that the load makes, and an
// undo whose cut fails too: the load either ends with every key in a sound
// index, or ends with 2 and leaves a sound index that holds every key it held
// before; and each injected failure must have happened. The same calls each
// interrupted (EINTR) at every first try are made again, and the load ends
// with 0. The two indexes are grown from fixed seeds, so that the load has
// keys to commit.
TEST(ToolPrograms, AFailedSystemCallNeverEndsALoadAsDoneWithoutItsKeys) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's own system calls would take the injected failures";
#endif
  if (!have("strace")) {
    GTEST_SKIP() << "needs strace, which .ci/run installs";
  }
  testing::TempFolder folder("tool-injected");
  growFromSeed(folder, "base.idx", 3000, 100);
  growFromSeed(folder, "more.idx", 2000, 200);
  ASSERT_EQ(
      shell(folder,
            tool("volcar") + " more.idx > more.txt && " + tool("volcar") +
                " base.idx > base.txt && cut -f1 base.txt more.txt | sort -u | wc -l > all.txt")
          .exitCode,
      0);
  const unsigned long all = std::stoul(readText(folder.file("all.txt")));
  ASSERT_GT(all, 3000u + 1000u) << "the load would commit next to nothing";

  const std::vector<std::string> calls = {"fcntl",    "newfstatat", "pread64",
                                          "pwrite64", "fdatasync",  "openat"};
  const std::vector<std::string> made = callsOfALoad(folder, calls);
  // Each row: the calls to fail, the strace options that fail them.
  std::vector<std::pair<std::string, std::string>> rows;
  for (const std::string& call : calls) {
    const int count = countCalls(made, call, "").first;
    EXPECT_GT(count, 0) << call << " is never made";
    for (int when = 1; when <= std::min(count, 4); ++when) {
      rows.emplace_back(call + " #" + std::to_string(when),
                        "-e inject=" + call + ":error=EIO:when=" + std::to_string(when));
    }
  }
  // The commit's first write to the index (to the descriptor that its open
  // returned) fails, and so does the undo's cut.
  const auto opened = std::find_if(made.begin(), made.end(), [](const std::string& line) {
    return line.starts_with("openat(AT_FDCWD, \"k.idx\", ");
  });
  ASSERT_NE(opened, made.end());
  const std::string descriptor = opened->substr(opened->rfind("= ") + 2);
  const int firstIndexWrite = countCalls(made, "pwrite64", "pwrite64(" + descriptor + ",").second;
  EXPECT_GT(firstIndexWrite, 0);
  rows.emplace_back("the first write to the index and the undo's ftruncate",
                    "-e inject=pwrite64:error=EIO:when=" + std::to_string(firstIndexWrite) +
                        " -e inject=ftruncate:error=EIO:when=1");
  std::string names = "ftruncate";
  for (const std::string& call : calls) {
    names += "," + call;
  }
  const std::string interrupted = "every call interrupted at its first try";
  rows.emplace_back(interrupted, "-e inject=" + names + ":error=EINTR:when=1+2");

  for (const auto& [where, inject] : rows) {
    SCOPED_TRACE(where);
    const ProgramRun load = shell(
        folder, std::string("cp base.idx k.idx && head -c 512 /dev/zero > k.idx-diario") +
                    " && strace -qq -o injected.txt -P k.idx -P k.idx-diario -e trace=" + names +
                    " " + inject + " " + tool("cargar") + " k.idx < more.txt");
    const std::string trace = readText(folder.file("injected.txt"));
    EXPECT_NE(trace.find("(INJECTED)"), std::string::npos) << "nothing was injected";
    if (where == interrupted) {
      for (const std::string& call : calls) {
        EXPECT_NE(trace.find(call + "(", 0), std::string::npos) << call;
      }
      EXPECT_EQ(load.exitCode, 0) << load.errors;
    }
    EXPECT_TRUE(load.exitCode == 0 || load.exitCode == 2) << load.errors;
    // The next open sets right what the failure left (a lost mark of done
    // included): the index has every key of the load when it ended with 0,
    // and those of before otherwise.
    EXPECT_EQ(shell(folder, tool("cargar") + " k.idx < /dev/null").exitCode, 0);
    EXPECT_EQ(verifierFigures(folder, "k.idx")[3], load.exitCode == 0 ? all : 3000u) << load.output;
    const ProgramRun kept = shell(folder, tool("volcar") + " k.idx | sort > k.s && " +
                                              "sort base.txt | comm -23 - k.s | wc -l");
    EXPECT_EQ(kept.output, "0\n") << kept.errors;
  }
}

// The command line of every tool, and the program's flags: help and version
// on standard output with 0 whatever else is given, an unknown option named
// with 2, and never a file made of a name that was an option; after "--" a
// name that begins with '-' is a file like any other.
TEST(ToolPrograms, EachSaysHowItIsUsedAndNeverTakesAnOptionForAFile) {
  testing::TempFolder folder("tool-help");
  const auto untouched = [&] { return std::filesystem::is_empty(folder.path()); };
  const std::string program = PATENTES_BINARY;
  const std::vector<std::string> names = {
      "patentes",        "patentes-verificar", "patentes-estadisticas", "patentes-buscar",
      "patentes-volcar", "patentes-cargar",    "patentes-dibujar"};
  for (const std::string& name : names) {
    const bool isProgram = name == "patentes";
    const std::string path = isProgram ? program : tool(name.substr(9));
    const std::string usage = "uso: " + name + (isProgram ? " [--semilla N]\n" : " ARCHIVO");
    for (const char* flags :
         {"-h", "--help", "--version", "x.idx -h", "--help x.idx", "x.idx --version --nada"}) {
      SCOPED_TRACE(name + " " + flags);
      const ProgramRun run = shell(folder, "printf 'x.idx\\nT\\n' | " + path + " " + flags);
      EXPECT_EQ(run.exitCode, 0);
      EXPECT_EQ(run.errors, "");
      if (std::string(flags).find("version") != std::string::npos) {
        EXPECT_EQ(run.output, name + " " + PATENTES_VERSION + "\n");
      } else {
        EXPECT_EQ(run.output.rfind(usage, 0), 0u) << run.output;
        EXPECT_NE(run.output.find("  --version "), std::string::npos) << run.output;
      }
      EXPECT_TRUE(untouched());
    }
    if (isProgram) {
      continue;
    }
    const struct {
      const char* flags;
      const char* option;
    } unknown[] = {{"-x x.idx", "-x"},
                   {"x.idx --nada", "--nada"},
                   {"x.idx -H ABC123", "-H"},
                   {"--json=1 x.idx", "--json=1"}};
    for (const auto& c : unknown) {
      SCOPED_TRACE(name + " " + c.flags);
      const ProgramRun run = shell(folder, "echo ABC123 | " + path + " " + c.flags);
      EXPECT_EQ(run.exitCode, 2);
      EXPECT_EQ(run.output, "");
      EXPECT_EQ(run.errors, name + ": opción desconocida: " + c.option + "\nPruebe '" + name +
                                " --help' para más información.\n");
      EXPECT_TRUE(untouched());
    }
    const ProgramRun wrong = shell(folder, path + " < /dev/null");
    EXPECT_EQ(wrong.exitCode, 2) << name;
    EXPECT_EQ(wrong.output, "");
    EXPECT_EQ(wrong.errors,
              name + ": falta el archivo\nPruebe '" + name + " --help' para más información.\n");
  }
  // The two lines that a user once found taken, or refused without a reason.
  const ProgramRun both = shell(folder, tool("dibujar") + " x.idx --dot --franjas");
  EXPECT_EQ(both.exitCode, 2);
  EXPECT_EQ(both.errors.rfind("patentes-dibujar: --dot y --franjas se excluyen: ", 0), 0u)
      << both.errors;
  const ProgramRun two = shell(folder, tool("estadisticas") + " a.idx b.idx");
  EXPECT_EQ(two.exitCode, 2);
  EXPECT_EQ(two.errors,
            "patentes-estadisticas: sobra el operando b.idx\n"
            "Pruebe 'patentes-estadisticas --help' para más información.\n");
  EXPECT_TRUE(untouched());

  const ProgramRun load = shell(folder, "echo AAA000 | " + tool("cargar") + " -- -x");
  EXPECT_EQ(load.exitCode, 0) << load.errors;
  EXPECT_EQ(verifierFigures(folder, "./-x")[3], 1u);
  for (const char* command : {"verificar -- -x", "estadisticas --json -- -x", "buscar -- -x AAA000",
                              "volcar -- -x", "dibujar -- -x"}) {
    const ProgramRun run = shell(folder, tool(command));
    EXPECT_EQ(run.exitCode, 0) << command << ": " << run.errors;
    EXPECT_NE(run.output, "") << command;
  }

  // The program passes over any other argument with one line, and runs.
  const ProgramRun run = shell(folder, "printf 'x.idx\\nT\\n' | " + program + " x.idx -x");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.errors.rfind("patentes: no toma más argumentos que --semilla N", 0), 0u)
      << run.errors;
  EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
  EXPECT_NE(run.output.find("(T)erminar"), std::string::npos) << run.output;
  EXPECT_TRUE(std::filesystem::exists(folder.file("x.idx")));
}

// Runs the tool `name` in `folder` with `arguments` (no shell between) and
// `input` on its standard input.
ProgramRun runTool(const testing::TempFolder& folder, const std::string& name,
                   std::vector<std::string> arguments, const std::string& input = "") {
  testing::ProgramOptions options;
  options.arguments = std::move(arguments);
  options.folder = folder.path().string();
  options.input = input;
  return testing::runProgram(tool(name), options);
}

// The bytes of the file's name that the JSON `json` holds, as a program in
// Python reads them back ("surrogateescape"); what went wrong otherwise.
std::string nameInJson(const std::string& json) {
  testing::ProgramOptions parse;
  parse.arguments = {"-c",
                     "import json,sys\n"
                     "d = json.loads(sys.stdin.buffer.read().decode('utf-8'))\n"
                     "assert d['formato'] == 1, d['formato']\n"
                     "sys.stdout.buffer.write(d['archivo'].encode('utf-8', 'surrogateescape'))\n"};
  parse.input = json;
  const ProgramRun read = testing::runProgram("python3", parse);
  return read.exitCode == 0 ? read.output
                            : "exit " + std::to_string(read.exitCode) + ": " + read.errors;
}

// The hostile texts as the keys of one leaf, in key order when `ordered`, in
// the reverse order otherwise (a fault that the verifier names by its keys).
Node hostileLeaf(bool ordered) {
  std::vector<std::string> keys;
  for (const auto& text : hostileTexts()) {
    keys.push_back(text.bytes);
  }
  std::sort(keys.begin(), keys.end(), [&](const std::string& a, const std::string& b) {
    return keyBelow(PlateKey::fromText(a), PlateKey::fromText(b)) == ordered;
  });
  return testing::leafOf(keys);
}

// Every tool, and V in the program's stream mode, on files whose keys and
// name are the hostile texts and on input lines of them: nothing that they
// write, to their output or their errors, holds a byte that a terminal acts on
// (but the line ends, the dump's tabs, and the program's form feeds and
// Backspace's BS blank BS); the JSON parses and holds the name escaped.
TEST(ToolPrograms, NoToolAndNotVWriteAByteOfAFileOrAnInputThatATerminalActsOn) {
  testing::TempFolder folder("tool-hostile");
  testing::writeIndexFile(folder.path() / "h.idx", {hostileLeaf(true)});
  testing::writeIndexFile(folder.path() / "f.idx", {hostileLeaf(false)});
  // An index whose keys are not plates is not sound to the tools, so the one
  // named by a hostile text holds plates: its figures and pictures are made.
  const std::string named = hostileTexts().front().bytes + ".idx";
  testing::writeIndexFile(folder.path() / named, {testing::leafOf(testing::plateKeys(0, 3))});
  std::string lines;
  std::vector<std::string> operands = {"h.idx"};
  for (const auto& text : hostileTexts()) {
    lines += text.bytes + "\nAAA000\t" + text.bytes + "\n";
    operands.push_back(text.bytes);
  }
  const struct {
    std::string tool;
    std::vector<std::string> arguments;
    std::string input;
  } runs[] = {
      {"verificar", {"h.idx"}, ""},
      {"verificar", {named}, ""},
      {"estadisticas", {named}, ""},
      {"estadisticas", {named, "--json"}, ""},
      {"volcar", {"h.idx"}, ""},
      {"dibujar", {named}, ""},
      {"dibujar", {named, "--dot"}, ""},
      {"buscar", {"h.idx"}, lines},
      {"buscar", operands, ""},
      {"cargar", {"h.idx"}, lines},
      {"cargar", {"n.idx"}, "AAA000\t" + hostileTexts().front().bytes + "\n"},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.tool + " " + run.arguments.back().substr(0, 3));
    const ProgramRun done = runTool(folder, run.tool, run.arguments, run.input);
    EXPECT_TRUE(done.exitCode == 0 || done.exitCode == 1 || done.exitCode == 2) << done.exitCode;
    EXPECT_EQ(controlByteIn(done.output, "\t\n"), "");
    EXPECT_EQ(controlByteIn(done.errors), "");
  }

  const ProgramRun faults = runTool(folder, "verificar", {"f.idx"});
  EXPECT_EQ(faults.exitCode, 1);
  EXPECT_EQ(controlByteIn(faults.output), "");
  EXPECT_NE(faults.output.find("\"" + hostileTexts().front().escaped + "\""), std::string::npos)
      << faults.output;

  if (have("python3")) {
    EXPECT_EQ(nameInJson(runTool(folder, "estadisticas", {named, "--json"}).output), named);
  }

  const ProgramRun view =
      testing::runProgram(PATENTES_BINARY, folder.path().string(), "h.idx\nV\n10000\nT\n");
  EXPECT_EQ(view.exitCode, 0) << view.errors;
  std::string shown = view.output;
  for (std::size_t at = shown.find("\b \b"); at != std::string::npos; at = shown.find("\b \b")) {
    shown.erase(at, 3);
  }
  EXPECT_EQ(controlByteIn(shown, "\n\f"), "");
  EXPECT_EQ(controlByteIn(view.errors), "");
  // ESC and BEL show nothing, DEL and an undefined byte a blank, 0x9C is "œ".
  for (const char* key : {"]2;X", " 2;Xœ", "AB C12", "ÿþA", "\\x1b"}) {
    EXPECT_NE(shown.find(std::string(" ") + key + " ("), std::string::npos) << key;
  }
}

// The JSON of the three tools that write it, on a file whose name holds a
// tab and a byte 0xFF, sound and not: each parses (python3 -m json.tool),
// opens with "formato": 1, and gives back the file's name byte for byte.
TEST(ToolPrograms, EachJsonParsesAndGivesBackTheNameOfTheFile) {
  if (!have("python3")) {
    GTEST_SKIP() << "needs python3, which .ci/run installs";
  }
  testing::TempFolder folder("tool-json");
  const std::string name = "a\tb\xff.idx";
  const std::string faulty = "f\tb\xff.idx";
  testing::writeIndexFile(folder.path() / name, testing::twoLevelTree());
  testing::writeIndexFile(folder.path() / faulty, {hostileLeaf(false)});
  const struct {
    std::string tool;
    std::vector<std::string> arguments;
    int code;
  } runs[] = {
      {"estadisticas", {name, "--json"}, 0},
      {"buscar", {"--json", name, "AAA000", "ZZZ999"}, 0},
      {"buscar",
       {"--json", name,
        "A\x1b"
        "1"},
       2},
      {"verificar", {"--json", name}, 0},
      {"verificar", {"--json", faulty}, 1},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.tool + ", exit " + std::to_string(run.code));
    const ProgramRun done = runTool(folder, run.tool, run.arguments);
    EXPECT_EQ(done.exitCode, run.code) << done.errors;
    EXPECT_EQ(controlByteIn(done.output), "");
    EXPECT_EQ(std::count(done.output.begin(), done.output.end(), '\n'), 1) << "one line";
    testing::ProgramOptions check;
    check.arguments = {"-m", "json.tool"};
    check.input = done.output;
    const ProgramRun parsed = testing::runProgram("python3", check);
    EXPECT_EQ(parsed.exitCode, 0) << parsed.errors << done.output;
    const std::string& file = run.code == 1 ? faulty : name;
    EXPECT_EQ(nameInJson(done.output), file);
  }
}

// Runs the tool `name` in `folder` as runTool does, its address space
// limited to `kib` KiB (ulimit -v).
ProgramRun runWithin(const testing::TempFolder& folder, const std::string& name,
                     const std::vector<std::string>& arguments, const std::string& input,
                     rlim_t kib) {
  testing::ProgramOptions options;
  options.arguments = arguments;
  options.folder = folder.path().string();
  options.input = input;
  options.beforeExec = [kib] {
    const rlimit limit{kib * 1024, kib * 1024};
    ::setrlimit(RLIMIT_AS, &limit);
  };
  return testing::runProgram(tool(name), options);
}

// A tool whose memory runs out ends with 2 and one line that says so, never
// with an abort. On an index of some ten thousand records each tool is run under
// address-space limits that close in, by halving, on the least one under which
// it does its work: every run under a lower limit that gets as far as the
// tool's own code (not stopped while the system loads its libraries) ends so,
// wherever the failed allocation falls, and the last one below that least
// limit too.
TEST(ToolPrograms, EachEndsWith2AndOneLineWhenItsMemoryRunsOut) {
#if defined(PATENTES_ADDRESS_SANITIZER)
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit such limits";
#endif
  testing::TempFolder folder("tool-memory");
  testing::writeIndexFile(folder.path() / "big.idx",
                          testing::buildTree(10'000 * 56, testing::plateKey, 56, 56));
  const struct {
    std::string tool;
    std::vector<std::string> arguments;
  } runs[] = {
      {"verificar", {"big.idx"}},        {"estadisticas", {"big.idx", "--json"}},
      {"buscar", {"big.idx", "ABC123"}}, {"volcar", {"big.idx"}},
      {"dibujar", {"big.idx"}},          {"cargar", {"big.idx"}},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.tool);
    const std::string input = testing::plateKey(0) + "\n";  // present: the loader writes nothing
    const std::string outOfMemory =
        "patentes-" + run.tool + ": no hay memoria suficiente; se detuvo sin terminar\n";
    rlim_t fails = 4096;
    rlim_t works = 32768;
    ASSERT_EQ(runWithin(folder, run.tool, run.arguments, input, works).exitCode, 0);
    ProgramRun lastFailed;
    while (works - fails > 64) {
      const rlim_t kib = (fails + works) / 2;
      const ProgramRun done = runWithin(folder, run.tool, run.arguments, input, kib);
      if (done.exitCode == 0) {
        works = kib;
        continue;
      }
      fails = kib;
      lastFailed = done;
      // Under a limit that leaves the C++ runtime no room for its own
      // reserve of exception memory as it loads, the first failed
      // allocation cannot be thrown at all: the runtime ends the process
      // before any of the tool's code can answer, as the loader does with
      // 127 under a lower one.
      const bool runtimeUnready =
          done.signal == SIGABRT && done.errors == "terminate called without an active exception\n";
      if (done.exitCode != 127 && !runtimeUnready) {
        EXPECT_EQ(done.exitCode, 2) << kib << " KiB: " << done.errors;
        EXPECT_EQ(done.errors, outOfMemory) << kib << " KiB";
      }
    }
    EXPECT_EQ(lastFailed.exitCode, 2) << works << " KiB works: " << lastFailed.errors;
  }
}

}  // namespace
}  // namespace patentes
