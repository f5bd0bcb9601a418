#include "operations/generate.h"

#include <chrono>
#include <cstdint>
#include <string>

#include "console/cp1252.h"
#include "index/insert.h"
#include "index/node.h"
#include "operations/pause.h"
#include "runtime/run_error.h"
#include "runtime/signals.h"

namespace patentes {

namespace {

constexpr auto TITLE = cp1252("GENERACIÓN DE OPERACIONES");
constexpr auto COUNT_PROMPT = cp1252("Cantidad de patentes a incorporar: ");
constexpr auto FULL_MESSAGE = cp1252("El índice está lleno: no admite más nodos.");
constexpr auto ADDED_LABEL = cp1252("Patentes incorporadas: ");
// What G says while readers hold its commit back, short enough for the
// caption beside the program's name.
constexpr auto WAIT_START = cp1252("G espera desde hace ");
constexpr auto WAIT_END = cp1252(" s: otro programa lee el índice");
constexpr auto BREAK_WAIT_START = cp1252("G termina al guardar; otro Ctrl+C descarta ");
constexpr auto BREAK_WAIT_END = cp1252(" patentes");
constexpr auto DROPPED_START = cp1252("G descartó ");
constexpr auto DROPPED_END = cp1252(" patentes sin guardar: otro programa leía el índice");

constexpr std::uint16_t LETTERS = 26;
constexpr std::uint16_t DIGITS = 10;
constexpr std::uint16_t DATA_REFS = 65535;

void reportFull(Console& console, std::int32_t added) {
  console.newLine();
  console.writeText(FULL_MESSAGE);
  console.newLine();
  console.writeText(ADDED_LABEL);
  console.writeInt(added);
  console.newLine();
  console.newLine();
  waitForEnter(console);
}

// What one run of the command stored.
struct Added {
  std::int32_t keys = 0;
  std::int32_t committed = 0;  // of them, those of the commits made so far
  bool full = false;           // the file ran out of record numbers first
};

// G's side of a wait for the readers of the index (index/commit_wait.h): the
// wait shown on the console, a first break key answered with what a second
// one does, and the wait given up on a second break key, the window's
// closing, or a SIGTERM once the wait is shown.
class ReadersAwaited final : public CommitWait {
 public:
  ReadersAwaited(IndexFile& file, Console& console, const Added& added)
      : file_(file), console_(console), added_(added) {
    file_.setCommitWait(this);
  }
  ~ReadersAwaited() override { file_.setCommitWait(nullptr); }
  ReadersAwaited(const ReadersAwaited&) = delete;
  ReadersAwaited& operator=(const ReadersAwaited&) = delete;

  void waitShown(std::chrono::milliseconds waited) override {
    shown_ = true;
    if (!breakShown_) {
      console_.showWait(std::string(WAIT_START.view()) + std::to_string(waited.count() / 1000) +
                        std::string(WAIT_END.view()));
    }
  }
  bool keepWaiting() override {
    keys_ = console_.keysWhileWaiting();
    if (keys_.breaks == 1 && !breakShown_) {
      breakShown_ = true;
      console_.showWait(std::string(BREAK_WAIT_START.view()) + uncommitted() +
                        std::string(BREAK_WAIT_END.view()));
    }
    // A SIGTERM that came before (G commits what it stored, then ends) lets
    // a reader's short pass end first.
    return keys_.breaks < 2 && !keys_.closed && !(shown_ && terminationRequested());
  }
  void waitEnded() override {
    shown_ = false;
    breakShown_ = false;
    console_.endWait();
  }

  // The keys that the wait given up rolls back, in decimal.
  std::string uncommitted() const { return std::to_string(added_.keys - added_.committed); }
  // After the wait was given up: whether the window's closing gave it up.
  bool closed() const { return keys_.closed; }

 private:
  IndexFile& file_;
  Console& console_;
  const Added& added_;
  Console::WaitKeys keys_;
  bool shown_ = false;  // this wait has been shown
  bool breakShown_ = false;
};

// The wait for the readers was given up, the keys since the last commit
// rolled back: says how many, and ends the run as a break does, or at once,
// with no inactive window, after a SIGTERM or the window's closing.
[[noreturn]] void endAfterWaitGivenUp(Console& console, const ReadersAwaited& wait) {
  const bool terminated = terminationRequested();
  forgetTermination();  // the run ends here, with 255, not by the signal
  console.notice(std::string(DROPPED_START.view()) + wait.uncommitted() +
                 std::string(DROPPED_END.view()));
  if (wait.closed() || terminated) {
    throw WindowClosed{};
  }
  throw ProgramBreak{};
}

// Shows G's progress while it lives, and takes it away when it ends, by
// whatever way.
class ProgressShown {
 public:
  explicit ProgressShown(Console& console) : console_(console) {}
  ~ProgressShown() { console_.endProgress(); }
  ProgressShown(const ProgressShown&) = delete;
  ProgressShown& operator=(const ProgressShown&) = delete;

 private:
  Console& console_;
};

// Gives an empty file its root and inserts keys until `requested` new ones
// are stored or the file is full, showing the progress on `console` and
// counting them in `added` as it goes. Requires: a transaction is open; it
// commits on the way (PeriodicCommit).
void addKeys(IndexFile& file, Random& random, std::int32_t requested, Console& console,
             std::chrono::milliseconds commitInterval, Added& added) {
  const ProgressShown progress(console);
  PeriodicCommit commits(file, commitInterval);
  if (file.size() == 0) {
    writeRandomRoot(file, random);
    added.keys = 1;
  }
  while (added.keys < requested) {
    console.showProgress(added.keys, requested);
    if (commits.afterInsertion()) {
      added.committed = added.keys;
    }
    if (terminationRequested()) {
      break;  // SIGTERM: the keys stored so far are committed, then it ends the run
    }
    const InsertResult result = insertRandomKey(file, random);
    if (result == INSERT_FULL) {
      added.full = true;
      break;
    }
    if (result == INSERT_DONE) {
      ++added.keys;
    }
  }
}

}  // namespace

PlateKey makePlateKey(Random& random) {
  PlateKey key;
  key.length = PLATE_KEY_LENGTH;
  for (std::size_t i = 0; i < 3; ++i) {
    key.chars[i] = static_cast<std::uint8_t>('A' + random.randomBelow(LETTERS));
  }
  for (std::size_t i = 3; i < PLATE_KEY_LENGTH; ++i) {
    key.chars[i] = static_cast<std::uint8_t>('0' + random.randomBelow(DIGITS));
  }
  return key;
}

void writeRandomRoot(IndexFile& file, Random& random) {
  const PlateKey key = makePlateKey(random);
  const auto ref = static_cast<DataRef>(random.randomBelow(DATA_REFS));
  writeFirstRoot(key.text(), ref, file);
}

InsertResult insertRandomKey(IndexFile& file, Random& random, InsertObserver* observer) {
  const PlateKey key = makePlateKey(random);
  const auto ref = static_cast<DataRef>(random.randomBelow(DATA_REFS) + 1);
  return insertKey(key, ref, file, observer);
}

void generateOperations(IndexFile& file, Console& console, Random& random, const Clock& clock,
                        std::chrono::milliseconds commitInterval) {
  console.clearScreen();
  console.writeText(TITLE);
  console.newLine();
  console.newLine();
  console.writeText(COUNT_PROMPT);
  const std::int32_t requested = console.readInt();
  console.skipLine();

  random.seedForRun(clock);
  // Only a file of length 0 is an empty index; one that ends in part of a
  // record is not a file this program wrote, and its records are not reused.
  if (!file.holdsWholeRecords()) {
    fail(ERROR_CORRUPT_INDEX);
  }
  // The keys go in through transactions, committed at the end (the index
  // full included) and on the way, each commit after a whole insertion; a
  // failure undoes the one under way (see index/index_file.h).
  Added added;
  {
    const TerminationHeld held;
    const ReadersAwaited wait(file, console, added);
    try {
      file.begin();
      addKeys(file, random, requested, console, commitInterval, added);
      file.commit();
    } catch (const CommitWaitAbandoned&) {
      endAfterWaitGivenUp(console, wait);
    }
  }
  if (added.full) {
    reportFull(console, added.keys);
  }
}

}  // namespace patentes
