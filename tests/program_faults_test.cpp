// Faults from outside the program, each through the built program as a child
// process: closed standard streams, a second program on the same index, a
// file-size limit with SIGXFSZ at its default, a file that is not whole
// records. And the syncs of a run, counted through the file seam. After each
// fault the whole index is checked: the tree check, and the report's counts
// agreeing with it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/menu.h"
#include "index/index_file.h"
#include "index/insert.h"
#include "index/journal.h"
#include "index/recovery.h"
#include "index/tree_check.h"
#include "operations/report.h"
#include "runtime/run_error.h"
#include "tests/support/forwarding_file_io.h"
#include "tests/support/kill_switch_file_io.h"
#include "tests/support/paced_clock.h"
#include "tests/support/program_fixtures.h"
#include "tests/support/program_run.h"
#include "tests/support/program_texts.h"
#include "tests/support/test_helpers.h"
#include "tests/support/tree_fixtures.h"

namespace patentes {
namespace {

using testing::leafOf;
using testing::plateKey;

const std::string BANNER = testing::bannerPage();
const std::string MENU_PROMPT = testing::menuPage();

// How the child starts, and how it ended.
using ChildSetup = testing::ProgramOptions;
using ChildRun = testing::ProgramRun;

// Runs the program in `dir` as `setup` says and waits for its end.
ChildRun runChild(const std::filesystem::path& dir, ChildSetup setup) {
  setup.folder = dir.string();
  setup.ignoreFileSizeSignal = false;
  return testing::runProgram(PATENTES_BINARY, setup);
}

class ProgramFaults : public testing::TempDirTest {
 protected:
  std::string index() const { return path("x.idx").string(); }

  ChildRun run(const std::string& script) {
    ChildSetup setup;
    setup.input = script;
    return runChild(dir(), setup);
  }

  // An index of `keys` keys built by the program itself.
  std::vector<std::uint8_t> buildIndex(int keys) {
    const ChildRun built = run("x.idx\nG\n" + std::to_string(keys) + "\nT\n");
    EXPECT_EQ(built.exitCode, 0) << built.errors;
    return testing::readFileBytes(index());
  }

  // Checks the whole index: a sound tree of `keys` keys (any number from
  // `keys` up when `atLeast`), whole records, and the report's counts equal
  // to the tree check's. Returns the keys.
  std::uint64_t expectSoundIndex(std::uint64_t keys, bool atLeast = false) {
    EXPECT_EQ(std::filesystem::file_size(index()) % NODE_SIZE, 0u);
    IndexFile file(readOnlyFileIo());
    file.bind(index());
    EXPECT_EQ(file.tryOpen(), 0);
    const TreeCheck check = checkTree(file);
    EXPECT_TRUE(check.sound()) << (check.sound() ? "" : check.violations.front().message);
    if (atLeast) {
      EXPECT_GE(check.keys, keys);
    } else {
      EXPECT_EQ(check.keys, keys);
    }
    if (check.records > 0) {
      const IndexFigures figures = measureIndex(file);
      EXPECT_EQ(figures.records.records, check.records);
      EXPECT_EQ(figures.records.levels, check.levels);
      EXPECT_EQ(figures.chain.leaves, check.leaves);
      EXPECT_EQ(figures.chain.keys, check.keys);
    }
    return check.keys;
  }
};

// SIGTERM while G runs ends G after a whole insertion: the keys stored so far
// are committed, the journal is done, and the run ends by the signal as it
// would have. At the menu it ends the run at once. The signal comes while G
// is held at a reading of its clock, a few thousand keys in, whatever the
// machine's speed.
TEST_F(ProgramFaults, SigtermEndsGAfterAWholeInsertionWithItsKeysCommitted) {
  const std::vector<std::uint8_t> built = buildIndex(20000);
  for (const std::uint64_t hold : {40u, 120u}) {
    SCOPED_TRACE("SIGTERM at G's reading " + std::to_string(hold) + " of its clock");
    testing::writeFileBytes(index(), built);
    testing::PacedClock clock(dir(), std::chrono::milliseconds(100));
    clock.holdAt(hold);
    ChildSetup setup;
    setup.input = "x.idx\nG\n32000\n";
    setup.environment = clock.environment();
    setup.whileRunning = [&clock](pid_t pid,
                                  const std::string& output) -> std::optional<std::string> {
      if (output.find("Cantidad de patentes a incorporar: ") == std::string::npos) {
        return std::nullopt;
      }
      EXPECT_TRUE(clock.waitUntilHeld(testing::CHILD_TIME_LIMIT));
      ::kill(pid, SIGTERM);
      clock.release();
      return std::string();
    };
    const ChildRun result = runChild(dir(), setup);
    EXPECT_EQ(result.signal, SIGTERM) << result.errors;
    const std::uint64_t keys = expectSoundIndex(20000, true);
    EXPECT_GT(keys, 20000u) << "the keys before the signal were not committed";
    EXPECT_LT(keys, 20000u + 32000u) << "G went on after the signal";
    IndexFile file(readOnlyFileIo());
    file.bind(index());
    ASSERT_EQ(file.tryOpen(), 0);
    EXPECT_EQ(file.beginReading(), IndexFile::ReadState::READY);
  }

  testing::writeFileBytes(index(), built);
  ChildSetup atMenu;
  atMenu.input = "x.idx\n";
  atMenu.whileRunning = [](pid_t pid, const std::string& output) -> std::optional<std::string> {
    if (output.find(MENU_PROMPT) == std::string::npos) {
      return std::nullopt;
    }
    ::kill(pid, SIGTERM);
    return std::string();
  };
  EXPECT_EQ(runChild(dir(), atMenu).signal, SIGTERM);
  EXPECT_TRUE(testing::readFileBytes(index()) == built);
}

// An open that rolls back an unfinished commit says so on standard error,
// apart from the window's text; the index is then the one before the commit.
TEST_F(ProgramFaults, AnUnfinishedCommitIsRolledBackAtOpenAndSaidApartFromTheWindow) {
  const std::vector<std::uint8_t> built = buildIndex(5000);
  testing::KillSwitchFileIo io;
  io.file("x.idx") = built;
  EXPECT_TRUE(testing::runUntilKilled(io, "x.idx", 4, [](IndexFile& file) {
    file.begin();
    for (std::uint32_t i = 0; i < 2000; ++i) {
      insertKey(plateKey(i * 8191 % 170000), 1, file);
    }
    file.commit();
  }));
  testing::writeFileBytes(index(), io.file("x.idx"));
  testing::writeFileBytes(index() + "-diario", io.file("x.idx-diario"));
  const ChildRun rolledBack = run("x.idx\nT\n");
  EXPECT_EQ(rolledBack.exitCode, 0);
  EXPECT_EQ(rolledBack.errors,
            "patentes: Se deshizo una escritura del índice que no había terminado.\n");
  EXPECT_EQ(rolledBack.output.find("deshizo"), std::string::npos);
  EXPECT_TRUE(testing::readFileBytes(index()) == built);
  const ChildRun quiet = run("x.idx\nT\n");
  EXPECT_EQ(quiet.errors, "");
}

TEST_F(ProgramFaults, ClosedStandardStreamsNeverReachTheIndex) {
  struct Case {
    const char* what;
    const char* input;
    bool closeInput, closeOutput, closeErrors;
    int exitCode;
    int keysAdded;
  };
  const Case cases[] = {
      {"standard error closed, a count that is no number", "x.idx\nG\nabc\n", false, false, true,
       106, 0},
      {"standard output closed", "x.idx\nG\n100\nT\n", false, true, false, 0, 100},
      {"standard output and error closed, a count that is no number", "x.idx\nG\nabc\n", false,
       true, true, 106, 0},
      {"all three closed", "", true, true, true, 255, 0},
  };
  const std::vector<std::uint8_t> built = buildIndex(5000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::writeFileBytes(index(), built);
    ChildSetup setup;
    setup.input = c.input;
    setup.closeInput = c.closeInput;
    setup.closeOutput = c.closeOutput;
    setup.closeErrors = c.closeErrors;
    const ChildRun result = runChild(dir(), setup);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.errors;
    if (c.keysAdded == 0) {
      EXPECT_TRUE(testing::readFileBytes(index()) == built);
    }
    expectSoundIndex(5000u + static_cast<std::uint64_t>(c.keysAdded));
  }
}

TEST_F(ProgramFaults, ASecondProgramOnAHeldIndexStopsWith152AndWritesNothing) {
  const std::vector<std::uint8_t> built = buildIndex(20000);
  const std::string script = "x.idx\nG\n20000\nT\n";

  // Held by another open of the file.
  {
    IndexFile holder;
    holder.bind(index());
    ASSERT_EQ(holder.tryOpen(), 0);
    const ChildRun second = run(script);
    EXPECT_EQ(second.exitCode, ERROR_INDEX_LOCKED);
    EXPECT_EQ(second.errors.rfind("Runtime error 152 at ", 0), 0u) << second.errors;
    EXPECT_EQ(second.output, BANNER + "\f");
    EXPECT_TRUE(testing::readFileBytes(index()) == built);
  }

  // Held by a program waiting at its menu.
  ChildRun second;
  const testing::ProgramRun first = testing::runProgramUntil(PATENTES_BINARY, dir().string(),
                                                             "x.idx\n", MENU_PROMPT, [&](int pid) {
                                                               second = run(script);
                                                               ::kill(pid, SIGINT);
                                                             });
  EXPECT_EQ(second.exitCode, ERROR_INDEX_LOCKED) << second.errors;
  EXPECT_EQ(first.exitCode, 255);  // Ctrl+C at its menu
  EXPECT_TRUE(testing::readFileBytes(index()) == built);
  expectSoundIndex(20000);

  // Once the holder has ended, the index is free.
  EXPECT_EQ(run(script).exitCode, 0);
  expectSoundIndex(40000);

  // Two started together: each one either holds the index and adds its keys,
  // or finds it held and stops with 152 having written nothing.
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    testing::writeFileBytes(index(), built);
    ChildRun runs[2];
    std::thread other([&] { runs[1] = run(script); });
    runs[0] = run(script);
    other.join();
    std::uint64_t added = 0;
    for (const ChildRun& r : runs) {
      EXPECT_TRUE(r.exitCode == 0 || r.exitCode == ERROR_INDEX_LOCKED) << r.exitCode;
      added += r.exitCode == 0 ? 20000 : 0;
    }
    EXPECT_GT(added, 0u);
    expectSoundIndex(20000 + added);
  }
}

TEST_F(ProgramFaults, AFileSizeLimitStopsGWith101AndLeavesWholeRecords) {
  IndexFile writer;
  writer.bind(path("full-root.idx").string());
  ASSERT_EQ(testing::tryCreateEmptyIndex(writer), 0);
  std::vector<std::string> keys;
  for (std::uint32_t i = 0; i < MAX_KEYS; ++i) {
    keys.push_back(plateKey(i * 300000));
  }
  writer.writeNode(leafOf(keys));
  writer.close();
  const std::vector<std::uint8_t> fullRoot = testing::readFileBytes(path("full-root.idx"));
  const std::vector<std::uint8_t> empty;
  const std::vector<std::uint8_t> built = buildIndex(5000);

  struct Case {
    const char* what;
    const std::vector<std::uint8_t>& before;
    std::uint64_t room;  // bytes past the end that the limit allows
  };
  const Case cases[] = {
      {"an empty file and no room", empty, 0},
      {"an empty file and room for part of the root", empty, 300},
      {"a full root leaf and room for part of its split", fullRoot, 300},
      {"5000 keys and room for two records and part of a third", built, 2 * NODE_SIZE + 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::writeFileBytes(index(), c.before);
    ChildSetup setup;
    setup.input = "x.idx\nG\n5000\nT\n";
    setup.fileSizeLimit = c.before.size() + c.room;
    const ChildRun result = runChild(dir(), setup);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitCode, ERROR_WRITE_SHORT);
    EXPECT_EQ(result.errors.rfind("Runtime error 101 at ", 0), 0u) << result.errors;
    EXPECT_LE(std::filesystem::file_size(index()), *setup.fileSizeLimit);
    // The commit that met the limit is undone whole.
    EXPECT_TRUE(testing::readFileBytes(index()) == c.before);
    expectSoundIndex(c.before.size() == built.size() ? 5000 : c.before.empty() ? 0 : MAX_KEYS);
  }
}

// G whose memory runs out ends in the run-time error report with 203, its
// transaction undone: never an abort. The address space is limited to the
// least that opening the index and ending takes (found by halving) plus
// 8 MiB, less than G's transaction reserves for its table.
TEST_F(ProgramFaults, GWhoseMemoryRunsOutStopsWith203AndWritesNothing) {
#if defined(PATENTES_ADDRESS_SANITIZER)
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit such limits";
#endif
  const std::vector<std::uint8_t> built = buildIndex(3000);
  const auto runWithin = [&](rlim_t kib, const std::string& script) {
    ChildSetup setup;
    setup.input = script;
    setup.beforeExec = [kib] {
      const rlimit limit{kib * 1024, kib * 1024};
      ::setrlimit(RLIMIT_AS, &limit);
    };
    return runChild(dir(), setup);
  };
  rlim_t fails = 1024;
  rlim_t works = 1024 * 1024;
  ASSERT_EQ(runWithin(works, "x.idx\nT\n").exitCode, 0);
  while (works - fails > 256) {
    const rlim_t middle = fails + (works - fails) / 2;
    (runWithin(middle, "x.idx\nT\n").exitCode == 0 ? works : fails) = middle;
  }
  const ChildRun result = runWithin(works + 8 * 1024, "x.idx\nG\n100000\nT\n");
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exitCode, ERROR_OUT_OF_MEMORY);
  EXPECT_EQ(result.errors.rfind("Runtime error 203 at ", 0), 0u) << result.errors;
  EXPECT_TRUE(testing::readFileBytes(index()) == built);
  expectSoundIndex(3000);
}

TEST_F(ProgramFaults, AFileOfPartialRecordsIsRefusedByGAndCutShortForRAndV) {
  const std::vector<std::uint8_t> built = buildIndex(5000);
  std::vector<std::uint8_t> cutLast(built.begin(), built.end() - (NODE_SIZE - 100));
  std::vector<std::uint8_t> oneByteMore = built;
  oneByteMore.push_back('\n');
  const std::vector<std::uint8_t> text(259, 'a');

  struct Case {
    const char* what;
    const std::vector<std::uint8_t>& bytes;
    const char* script;
    int exitCode;
  };
  const Case cases[] = {
      {"a text file, G", text, "x.idx\nG\n10\nT\n", ERROR_CORRUPT_INDEX},
      {"a text file, R", text, "x.idx\nR\n\nT\n", ERROR_READ_SHORT},
      {"a text file, V", text, "x.idx\nV\n10000\nT\n", ERROR_READ_SHORT},
      {"a last record cut short, G", cutLast, "x.idx\nG\n10\nT\n", ERROR_CORRUPT_INDEX},
      {"a last record cut short, R", cutLast, "x.idx\nR\n\nT\n", ERROR_READ_SHORT},
      {"a byte after the last record, G", oneByteMore, "x.idx\nG\n10\nT\n", ERROR_CORRUPT_INDEX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::writeFileBytes(index(), c.bytes);
    const ChildRun result = run(c.script);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.errors;
    EXPECT_TRUE(testing::readFileBytes(index()) == c.bytes);
  }
  // With the extra byte gone, the index is the sound one that was built.
  testing::writeFileBytes(index(), built);
  expectSoundIndex(5000);
}

TEST_F(ProgramFaults, AnIndexNameThatIsNoRegularFileIsRefusedWith5) {
  const std::vector<std::uint8_t> built = buildIndex(500);
  ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
  std::filesystem::create_directory(path("folder"));
  std::filesystem::create_symlink("/dev/stdout", path("to-output"));
  std::filesystem::create_symlink("x.idx", path("to-index"));
  struct Case {
    const char* what;
    std::string name;
    bool outputToIndex;  // standard output appends to x.idx, as `>> x.idx` does
  };
  const Case cases[] = {
      {"a folder", "folder", false},
      {"a named pipe", "pipe", false},
      {"/dev/null, which takes every record and keeps none", "/dev/null", false},
      {"/dev/zero", "/dev/zero", false},
      {"a link to standard output, a pipe", "to-output", false},
      {"the file that standard output writes to", "x.idx", true},
      {"a link to the file that standard output writes to", "to-index", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::writeFileBytes(index(), built);
    ChildSetup setup;
    setup.input = c.name + "\nG\n10\nT\n";
    if (c.outputToIndex) {
      const std::string target = index();
      setup.beforeExec = [target] {
        const int fd = ::open(target.c_str(), O_WRONLY | O_APPEND);
        ::dup2(fd, STDOUT_FILENO);
      };
    }
    const ChildRun result = runChild(dir(), setup);
    EXPECT_EQ(result.exitCode, ERROR_ACCESS_DENIED) << result.errors;
    if (!c.outputToIndex) {
      EXPECT_EQ(result.output, BANNER + "\f");
      EXPECT_TRUE(testing::readFileBytes(index()) == built);
    }
  }
  testing::writeFileBytes(index(), built);
  expectSoundIndex(500);
}

// The first open fails, and the menu goes on to create the file: whatever is
// there by then is opened as it is, never cut. Another program may have
// created it meanwhile; or the file was there all along and only the first
// lock failed for a moment (ENOLCK, EIO from a network file system).
TEST(CreatingTheIndex, AFileThatIsThereWhenTheFirstOpenFailedIsOpenedAndNeverCut) {
  testing::MemoryIndex other;
  testing::writeRecords(other, {leafOf({plateKey(1), plateKey(2)})});
  constexpr int NO_LOCKS = 37;  // ENOLCK
  for (const bool createdMeanwhile : {true, false}) {
    SCOPED_TRACE(createdMeanwhile ? "created by another program" : "its first lock failed");
    testing::MemoryFileIo io;
    if (createdMeanwhile) {
      io.afterOpenFindsNothing = [&](const std::string& name) { io.file(name) = other.bytes(); };
    } else {
      io.file("x.idx") = other.bytes();
      io.lockFailures = 1;
      io.lockError = NO_LOCKS;
    }
    IndexFile file(io);
    testing::ScriptedFrontend frontend;
    Console console(frontend);
    Random random;
    testing::FixedClock clock;
    frontend.typeLines({"x.idx", "R", "", "T"});
    runMenu(console, file, random, clock);
    EXPECT_EQ(io.file("x.idx"), other.bytes());
    EXPECT_NE(frontend.transcript().find("Cantidad de claves: 2"), std::string::npos);
  }
}

// The file seam with every operation logged in order: w for a write, s for a
// sync, t for a cut, c for a close, in capitals for the journal, and F for a
// folder's sync; a run of writes to one file logs one letter. The index's
// syncs fail on demand.
class LoggingFileIo final : public testing::ForwardingFileIo {
 public:
  std::string log;
  bool failIndexSync = false;

  int open(const std::string& path, bool create) override {
    const int handle = inner_.open(path, create);
    journals_[handle] = path.ends_with(JOURNAL_SUFFIX);
    return handle;
  }
  long write(int handle, const std::uint8_t* data, std::size_t size,
             std::uint64_t offset) override {
    const char letter = of(handle, 'w');
    if (log.empty() || log.back() != letter) {
      log += letter;
    }
    return inner_.write(handle, data, size, offset);
  }
  bool truncate(int handle, std::uint64_t size) override {
    log += of(handle, 't');
    return inner_.truncate(handle, size);
  }
  bool close(int handle) override {
    log += of(handle, 'c');
    return inner_.close(handle);
  }
  bool sync(int handle) override {
    log += of(handle, 's');
    return journals_[handle] || !failIndexSync;
  }
  bool syncFolder(const std::string&) override {
    log += 'F';
    return true;
  }
  testing::MemoryFileIo::Bytes& file(const std::string& path) { return inner_.file(path); }
  testing::MemoryFileIo& memory() { return inner_; }

 protected:
  FileIo& inner() override { return inner_; }

 private:
  char of(int handle, char letter) {
    return journals_[handle] ? static_cast<char>(letter - 'a' + 'A') : letter;
  }
  testing::MemoryFileIo inner_;
  std::map<int, bool> journals_;
};

struct RunSyncs : ::testing::Test {
  LoggingFileIo io;
  testing::ScriptedFrontend frontend;
  Console console{frontend};
  Random random;
  testing::FixedClock clock;

  int run(std::initializer_list<std::string_view> lines) {
    IndexFile file(io);
    frontend.typeLines(lines);
    return testing::errorOf([&] { runMenu(console, file, random, clock); });
  }
};

// The first open creates the index with its folder's sync, and nothing else:
// the first commit creates the journal, with its folder's sync before it
// writes anything; a G that changes something commits: the journal's header
// and segment written and synced (J11), then the index written and synced,
// then the journal marked done without a sync; the close syncs only an index
// written since its last sync.
TEST_F(RunSyncs, EachCommitSyncsTheJournalThenTheIndexAndNothingElseDoes) {
  struct Case {
    const char* what;
    std::initializer_list<std::string_view> lines;
    const char* log;
  };
  const Case cases[] = {
      {"T alone, the first time", {"index", "T"}, "Fc"},
      {"T alone, no journal yet", {"index", "T"}, "c"},
      {"the first G, R, V, T", {"index", "G", "100", "R", "", "V", "10000", "T"}, "FWSwsWCc"},
      {"G twice", {"index", "G", "100", "G", "100", "T"}, "WSwsWSwsWCc"},
      {"G of nothing on an index", {"index", "G", "0", "T"}, "Cc"},
      {"a count that is no number", {"index", "G", "abc"}, "Cc"},
  };
  for (const auto& c : cases) {
    io.log.clear();
    run(c.lines);
    EXPECT_EQ(io.log, c.log) << c.what;
  }
}

// Nothing lies beside the index until a commit writes it (J13): R, V and T
// create nothing; where nothing may be created (a folder that may not be
// written) they still show the index, and G stops with the creation's error,
// the index as it was; once it may, G creates the journal.
TEST_F(RunSyncs, NothingIsCreatedBesideTheIndexUntilACommit) {
  io.file("index") = testing::recordBytes(testing::buildTree(
      3000, [](std::uint32_t i) { return testing::plateKey(2 * i); }, 40, 40));
  const testing::MemoryFileIo::Bytes before = io.file("index");
  io.memory().createError = ERROR_ACCESS_DENIED;
  EXPECT_EQ(run({"index", "R", "", "V", "10000", "T"}), 0);
  EXPECT_NE(frontend.transcript().find("Cantidad de claves: 3000"), std::string::npos);
  EXPECT_FALSE(io.memory().exists(journalPathFor("index")));
  EXPECT_EQ(run({"index", "G", "100"}), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(io.file("index") == before);
  EXPECT_FALSE(io.memory().exists(journalPathFor("index")));
  io.memory().createError = 0;
  EXPECT_EQ(run({"index", "G", "100", "T"}), 0);
  EXPECT_TRUE(io.memory().exists(journalPathFor("index")));
}

// An index that an earlier build left with a stopped insertion is repaired at
// open, and the repair synced, before anything else: with nothing to commit
// no journal is created at all, and a G creates it only after the repair.
TEST_F(RunSyncs, TheRepairAtOpenIsSyncedBeforeTheJournalIsCreated) {
  const struct {
    const char* what;
    std::initializer_list<std::string_view> lines;
    const char* log;
  } cases[] = {
      {"T alone", {"index", "T"}, "wsc"},
      {"G, then T", {"index", "G", "100", "T"}, "wsFWSwsWCc"},
  };
  for (const auto& c : cases) {
    io.file("index") = testing::stoppedInsertion();
    io.log.clear();
    EXPECT_EQ(run(c.lines), 0) << c.what;
    EXPECT_EQ(io.log, c.log) << c.what;
  }
}

// A failed sync of the index is never trusted: the commit is undone at once
// (the cut back to the start, synced); when that sync fails too, the journal
// is marked as one to roll back, and the next open rolls back, whatever the
// index seems to hold.
TEST_F(RunSyncs, AFailedSyncStopsWith101AndTheCommitIsUndone) {
  ASSERT_EQ(run({"index", "G", "100", "T"}), 0);
  const testing::MemoryFileIo::Bytes before = io.file("index");
  io.failIndexSync = true;
  io.log.clear();
  EXPECT_EQ(run({"index", "G", "100"}), ERROR_WRITE_SHORT);
  EXPECT_EQ(io.log, "WSwswtsWSCsc");
  io.failIndexSync = false;
  io.log.clear();
  EXPECT_EQ(run({"index", "R", "", "T"}), 0);
  EXPECT_EQ(io.log, "wtsWCc");  // the originals back, the cut, the sync, the mark
  EXPECT_TRUE(io.file("index") == before);
}

}  // namespace
}  // namespace patentes
