// The lock protocol (docs/format.md, "Locks") seen from outside: a second
// process holds the index's locks as a reading tool's pass or a writer's
// commit holds them, and the program, the loader and each reading tool are
// run beside it. The monotonic clock of their waits is the test's own
// (tests/support/preload_clock.cpp), paced per reading, so that the waits they
// show hold on a machine of any speed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/lock_holder.h"
#include "tests/support/paced_clock.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tree_fixtures.h"

namespace patentes {
namespace {

using testing::LockHolder;
using testing::ProgramOptions;
using testing::ProgramRun;

// Each reading of the child's monotonic clock moves it this far on.
constexpr int CLOCK_STEP_MS = 100;

std::string tool(const std::string& name) {
  return std::string(PATENTES_TOOLS_DIR) + "/patentes-" + name;
}

// Options for a child in `folder` whose monotonic clock the test paces.
ProgramOptions pacedOptions(const testing::TempFolder& folder) {
  ProgramOptions options;
  options.folder = folder.path().string();
  options.errorsToOutput = true;
  options.environment =
      testing::PacedClock(folder.path(), std::chrono::milliseconds(CLOCK_STEP_MS)).environment();
  return options;
}

// The seconds that `text` says were waited in "desde hace N s", or -1.
int secondsWaited(const std::string& text) {
  const std::string said = "desde hace ";
  const std::size_t at = text.find(said);
  if (at == std::string::npos) {
    return -1;
  }
  int seconds = -1;
  char unit = 0;
  return std::sscanf(text.c_str() + at + said.size(), "%d %c", &seconds, &unit) == 2 && unit == 's'
             ? seconds
             : -1;
}

// The keys that the verifier counts in the index, or -1 when it is not sound.
long verifiedKeys(const testing::TempFolder& folder, const std::string& name) {
  ProgramOptions options;
  options.folder = folder.path().string();
  options.arguments = {name};
  const ProgramRun run = testing::runProgram(tool("verificar"), options);
  unsigned long records = 0, levels = 0, leaves = 0, keys = 0;
  if (run.exitCode != 0 ||
      std::sscanf(run.output.c_str(),
                  "índice correcto: %lu registros, %lu niveles, %lu hojas, %lu claves", &records,
                  &levels, &leaves, &keys) != 4) {
    ADD_FAILURE() << run.output << run.errors;
    return -1;
  }
  return static_cast<long>(keys);
}

// The program or a tool as a run of the table: what it is, how it starts,
// and how many keys it adds when it can.
struct Subject {
  std::string name;
  std::string program;
  std::vector<std::string> arguments;
  std::string input;
  long adds = 0;  // keys a writer stores; 0 for a reader
  bool writer() const { return adds > 0; }
};

constexpr long INDEX_KEYS = 2000;
constexpr long NEW_KEYS = 300;

std::vector<Subject> subjects() {
  std::string lines;
  for (const std::string& key : testing::plateKeys(INDEX_KEYS * 7, NEW_KEYS, 3)) {
    lines += key + "\n";
  }
  return {
      {"G", PATENTES_BINARY, {}, "w.idx\nG\n" + std::to_string(NEW_KEYS) + "\nT\n", NEW_KEYS},
      {"cargar", tool("cargar"), {"w.idx"}, lines, NEW_KEYS},
      {"verificar", tool("verificar"), {"w.idx"}, ""},
      {"estadisticas", tool("estadisticas"), {"w.idx", "--json"}, ""},
      {"buscar", tool("buscar"), {"w.idx", testing::plateKey(0)}, ""},
      {"volcar", tool("volcar"), {"w.idx"}, ""},
      {"dibujar", tool("dibujar"), {"w.idx"}, ""},
  };
}

// Writes the table's index, of INDEX_KEYS keys, into `folder`.
void writeIndex(const testing::TempFolder& folder) {
  testing::writeIndexFile(folder.path() / "w.idx",
                          testing::buildTree(INDEX_KEYS, testing::plateKey, 50, 50));
}

// A step of a run: once the output shows `seen` (after what the step before
// saw), `act` runs with the child's pid.
struct Step {
  std::string seen;
  std::function<void(pid_t)> act;
};

// What a writer says when it has waited for a reader.
const std::string WAITS = "espera desde hace";

// Runs `subject` in `folder`, taking `steps` in order as its output shows
// them; `taken` counts those taken.
ProgramRun runSubject(const testing::TempFolder& folder, const Subject& subject,
                      const std::vector<Step>& steps, std::size_t& taken) {
  ProgramOptions options = pacedOptions(folder);
  options.arguments = subject.arguments;
  // Standard input stays open while the test watches the output, so the
  // input comes from a file, whose end the loader sees.
  const std::string input = folder.file("input.txt");
  testing::writeFileBytes(input, {subject.input.begin(), subject.input.end()});
  options.beforeExec = [input] {
    const int fd = ::open(input.c_str(), O_RDONLY);
    ::dup2(fd, STDIN_FILENO);
  };
  taken = 0;
  std::size_t from = 0;
  options.whileRunning = [&](pid_t pid, const std::string& output) -> std::optional<std::string> {
    while (taken < steps.size()) {
      const std::size_t at = output.find(steps[taken].seen, from);
      if (at == std::string::npos) {
        break;
      }
      from = at + steps[taken].seen.size();
      steps[taken++].act(pid);
    }
    return std::nullopt;
  };
  return testing::runProgram(subject.program, options);
}

// What a writer must show at its wait: that it waits, within 2 s of the
// test's clock, and that it has written nothing.
void expectWaitShown(const testing::TempFolder& folder, const std::vector<std::uint8_t>& before) {
  EXPECT_TRUE(testing::readFileBytes(folder.file("w.idx")) == before)
      << "written while a reader held the commit lock";
}

void expectSecondsWithin(const std::string& output, int least, int most) {
  const int seconds = secondsWaited(output);
  EXPECT_GE(seconds, least) << output;
  EXPECT_LE(seconds, most) << output;
}

enum class Holder { NONE, READER, WRITER, STOPPED_READER };

const char* nameOf(Holder holder) {
  switch (holder) {
    case Holder::NONE:
      return "no holder";
    case Holder::READER:
      return "a reader";
    case Holder::WRITER:
      return "a writer's commit";
    case Holder::STOPPED_READER:
      return "a stopped reader";
  }
  return "";
}

// Puts the holder of `holder` on the table's index into `holding`, or none.
void hold(const testing::TempFolder& folder, Holder holder, std::optional<LockHolder>& holding) {
  if (holder != Holder::NONE) {
    holding.emplace(folder.path(), "w.idx",
                    holder == Holder::WRITER ? LockHolder::As::WRITER : LockHolder::As::READER);
    ASSERT_TRUE(holding->held());
    if (holder == Holder::STOPPED_READER) {
      holding->stop();
    }
  }
}

// {no holder, a reader's pass, a writer's commit, a reader stopped as by
// Ctrl+Z} x {G, the loader, each reading tool}: each ends as it must and shows
// the wait it must. Readers read beside a reader at once. A writer waits for
// one, says so within 2 s of its clock, writes nothing meanwhile and goes on
// once the reader lets go; G beside the stopped reader takes a Ctrl+C for
// what it always means, the end once G has committed (255). Beside a writer's
// commit, the program and the loader stop at once at its presence lock (152,
// 2), and a reader gives up after 5 +- 1 s with 4.
TEST(LockProtocol, EachProgramBesideNoHolderAReaderAWritersCommitAndAStoppedReader) {
  for (const Subject& subject : subjects()) {
    for (const Holder holder :
         {Holder::NONE, Holder::READER, Holder::WRITER, Holder::STOPPED_READER}) {
      SCOPED_TRACE(subject.name + " beside " + nameOf(holder));
      testing::TempFolder folder("lock-table");
      writeIndex(folder);
      const std::vector<std::uint8_t> before = testing::readFileBytes(folder.file("w.idx"));
      std::optional<LockHolder> holding;
      hold(folder, holder, holding);
      const bool waits =
          subject.writer() && (holder == Holder::READER || holder == Holder::STOPPED_READER);
      const bool breaks = waits && holder == Holder::STOPPED_READER && subject.name == "G";
      std::vector<Step> steps;
      if (waits) {
        steps.push_back({WAITS, [&](pid_t pid) {
                           expectWaitShown(folder, before);
                           if (breaks) {
                             ::kill(pid, SIGINT);
                           } else {
                             holding->release();
                           }
                         }});
      }
      if (breaks) {
        steps.push_back({"G termina al guardar; otro Ctrl+C descarta 300 patentes", [&](pid_t) {
                           expectWaitShown(folder, before);
                           holding->release();
                         }});
      }
      std::size_t taken = 0;
      const ProgramRun run = runSubject(folder, subject, steps, taken);
      EXPECT_EQ(holding ? holding->release() : 0, 0);
      EXPECT_EQ(taken, steps.size()) << run.output;
      if (waits) {
        expectSecondsWithin(run.output, 1, 2);
      } else {
        EXPECT_EQ(run.output.find(WAITS), std::string::npos) << run.output;
      }
      if (holder == Holder::WRITER) {
        EXPECT_EQ(run.exitCode, subject.name == "G" ? 152 : subject.writer() ? 2 : 4) << run.output;
        if (!subject.writer()) {
          expectSecondsWithin(run.output, 4, 6);
        }
        EXPECT_TRUE(testing::readFileBytes(folder.file("w.idx")) == before);
        continue;
      }
      EXPECT_EQ(run.exitCode, breaks ? 255 : 0) << run.output;
      EXPECT_EQ(run.output.find("descartaron"), std::string::npos) << run.output;
      EXPECT_EQ(verifiedKeys(folder, "w.idx"), INDEX_KEYS + subject.adds);
    }
  }
}

// G waiting for a stopped reader gives the wait up on a second Ctrl+C or a
// SIGTERM: the keys since its last commit are rolled back, it says how many,
// ends with 255 (not by the signal) and leaves the index byte for byte as it
// was, to the next G, which goes on as ever once the reader has gone.
TEST(LockProtocol, ASecondCtrlCOrASigtermGivesGsWaitUpAndRollsItsKeysBack) {
  const Subject g = subjects().front();
  for (const bool terminate : {false, true}) {
    SCOPED_TRACE(terminate ? "SIGTERM" : "Ctrl+C twice");
    testing::TempFolder folder("lock-give-up");
    writeIndex(folder);
    const std::vector<std::uint8_t> before = testing::readFileBytes(folder.file("w.idx"));
    std::optional<LockHolder> holding;
    hold(folder, Holder::STOPPED_READER, holding);
    // The second Ctrl+C once G has answered the first, as a user would.
    std::vector<Step> steps = {
        {WAITS, [&](pid_t pid) { ::kill(pid, terminate ? SIGTERM : SIGINT); }}};
    if (!terminate) {
      steps.push_back({"otro Ctrl+C descarta", [](pid_t pid) { ::kill(pid, SIGINT); }});
    }
    std::size_t taken = 0;
    const ProgramRun run = runSubject(folder, g, steps, taken);
    EXPECT_EQ(taken, steps.size()) << run.output;
    EXPECT_EQ(run.exitCode, 255) << run.output;
    EXPECT_NE(run.output.find("patentes: G descartó " + std::to_string(NEW_KEYS) +
                              " patentes sin guardar: otro programa leía el índice\n"),
              std::string::npos)
        << run.output;
    EXPECT_TRUE(testing::readFileBytes(folder.file("w.idx")) == before);
    EXPECT_EQ(holding->release(), 0);
    EXPECT_EQ(runSubject(folder, g, {}, taken).exitCode, 0);
    EXPECT_EQ(verifiedKeys(folder, "w.idx"), INDEX_KEYS + NEW_KEYS);
  }
}

// A pipe that nobody reads, filled: a write to it waits until the test
// drains it.
class FullPipe {
 public:
  FullPipe() {
    EXPECT_EQ(::pipe2(ends_, O_CLOEXEC | O_NONBLOCK), 0);
    const std::string chunk(4096, 'x');
    while (::write(ends_[1], chunk.data(), chunk.size()) > 0) {
    }
    ::fcntl(ends_[1], F_SETFL, 0);  // the child's writes wait
  }
  ~FullPipe() {
    ::close(ends_[0]);
    closeWriteEnd();
  }
  FullPipe(const FullPipe&) = delete;
  FullPipe& operator=(const FullPipe&) = delete;
  int writeEnd() const { return ends_[1]; }
  void closeWriteEnd() {
    if (ends_[1] >= 0) {
      ::close(ends_[1]);
      ends_[1] = -1;
    }
  }
  // Reads it to its end: what was written after the filling.
  std::string drain() {
    closeWriteEnd();
    std::string all;
    char chunk[4096];
    for (ssize_t n; (n = ::read(ends_[0], chunk, sizeof chunk)) != 0;) {
      if (n > 0) {
        all.append(chunk, static_cast<std::size_t>(n));
      }
    }
    return all;
  }

 private:
  int ends_[2] = {-1, -1};
};

// True when process `pid` is in a write(2) or writev(2) (the first field of
// /proc/PID/syscall is the call's number), as one that waits on a full pipe.
bool inWrite(pid_t pid) {
  std::ifstream call("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  call >> number;
  return number == SYS_write || number == SYS_writev;
}

// A reading tool whose output or errors nobody reads (`| less` left alone, a
// terminal stopped with Ctrl+Z: a pipe that is full) holds no commit back: it
// lets the commit lock go before it writes its first byte to either, and G,
// run beside it while it waits there, commits without a wait. The program has
// the index open meanwhile, so that each tool has something to say on its
// errors. The dump, which writes as it reads, is not among them yet
// (docs/tools.md).
TEST(LockProtocol, AReaderWhoseOutputOrErrorsNobodyReadsNeverHoldsGUp) {
  const std::vector<Subject> all = subjects();
  for (const Subject& reader : all) {
    for (const int stream : {STDOUT_FILENO, STDERR_FILENO}) {
      if (reader.writer() || reader.name == "volcar") {
        continue;
      }
      SCOPED_TRACE(reader.name + (stream == STDERR_FILENO ? ": its errors" : ": its output"));
      testing::TempFolder folder("lock-stalled-output");
      writeIndex(folder);
      FullPipe full;
      ProgramOptions readerOptions;
      readerOptions.folder = folder.path().string();
      readerOptions.arguments = reader.arguments;
      readerOptions.beforeExec = [&full, stream] { ::dup2(full.writeEnd(), stream); };
      std::optional<testing::StartedProgram> stalled;
      ProgramOptions options = pacedOptions(folder);
      options.input = "w.idx\n";
      options.whileRunning = [&](pid_t, const std::string& output) -> std::optional<std::string> {
        if (output.find("(T)erminar") == std::string::npos) {
          return std::nullopt;
        }
        stalled = testing::startProgram(reader.program, readerOptions);
        full.closeWriteEnd();
        while (!inWrite(stalled->pid)) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));  // until it waits there
        }
        return "G\n" + std::to_string(NEW_KEYS) + "\nT\n";
      };
      const ProgramRun run = testing::runProgram(PATENTES_BINARY, options);
      EXPECT_EQ(run.exitCode, 0) << run.output;
      EXPECT_EQ(run.output.find(WAITS), std::string::npos) << run.output;
      EXPECT_EQ(verifiedKeys(folder, "w.idx"), INDEX_KEYS + NEW_KEYS);
      ASSERT_TRUE(stalled);
      const std::string stalledText = full.drain();
      const ProgramRun read = testing::finishProgram(*stalled, readerOptions);
      EXPECT_EQ(read.exitCode, 0) << read.errors;
      if (stream == STDERR_FILENO) {
        EXPECT_NE(stalledText.find("aviso: el programa tiene abierto w.idx"), std::string::npos);
      }
    }
  }
}

// Every system call of the lock and file layer that a signal interrupts
// (EINTR, strace's fault injection at every first try, on the index and its
// journal only) is made again: G, the loader and the readers end as they do
// without it, and each kind of call was interrupted at least once.
TEST(SystemCalls, EachCallThatASignalInterruptsIsMadeAgain) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's own system calls would take the injected failures";
#endif
  ProgramOptions probe;
  probe.arguments = {"-c", "command -v strace"};
  if (testing::runProgram("/bin/sh", probe).exitCode != 0) {
    GTEST_SKIP() << "needs strace, which .ci/run installs";
  }
  const std::vector<std::string> writes = {"fcntl",   "openat",   "newfstatat",
                                           "pread64", "pwrite64", "fdatasync"};
  const std::vector<std::string> reads = {"fcntl", "openat", "newfstatat", "pread64"};
  for (Subject subject : subjects()) {
    SCOPED_TRACE(subject.name);
    testing::TempFolder folder("lock-eintr");
    writeIndex(folder);
    std::size_t taken = 0;
    // The journal is there before the traced run, done, so that strace -P
    // knows it (a load of nothing creates none).
    testing::writeFileBytes(folder.path() / "w.idx-diario", std::vector<std::uint8_t>(512, 0));
    const std::vector<std::string>& calls = subject.writer() ? writes : reads;
    std::string names;
    for (const std::string& call : calls) {
      names += (names.empty() ? "" : ",") + call;
    }
    subject.arguments.insert(
        subject.arguments.begin(),
        {"-qq", "-o", folder.file("trace.txt"), "-P", "w.idx", "-P", "w.idx-diario", "-e",
         "trace=" + names, "-e", "inject=" + names + ":error=EINTR:when=1+2", subject.program});
    subject.program = "strace";
    const ProgramRun run = runSubject(folder, subject, {}, taken);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    const std::vector<std::uint8_t> traced = testing::readFileBytes(folder.file("trace.txt"));
    std::istringstream trace(std::string(traced.begin(), traced.end()));
    std::set<std::string> interrupted;
    for (std::string line; std::getline(trace, line);) {
      if (line.find("EINTR") != std::string::npos && line.ends_with("(INJECTED)")) {
        interrupted.insert(line.substr(0, line.find('(')));
      }
    }
    EXPECT_EQ(interrupted, std::set<std::string>(calls.begin(), calls.end()));
    EXPECT_EQ(verifiedKeys(folder, "w.idx"), INDEX_KEYS + subject.adds);
  }
}

}  // namespace
}  // namespace patentes
