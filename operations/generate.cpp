#include "operations/generate.h"

#include <chrono>
#include <cstdint>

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
  bool full = false;  // the file ran out of record numbers first
};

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
// are stored or the file is full, showing the progress on `console`.
// Requires: a transaction is open; it commits on the way (PeriodicCommit).
Added addKeys(IndexFile& file, Random& random, std::int32_t requested, Console& console,
              std::chrono::milliseconds commitInterval) {
  const ProgressShown progress(console);
  PeriodicCommit commits(file, commitInterval);
  Added added;
  if (file.size() == 0) {
    writeRandomRoot(file, random);
    added.keys = 1;
  }
  while (added.keys < requested) {
    console.showProgress(added.keys, requested);
    commits.afterInsertion();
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
  return added;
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

InsertResult insertRandomKey(IndexFile& file, Random& random) {
  const PlateKey key = makePlateKey(random);
  const auto ref = static_cast<DataRef>(random.randomBelow(DATA_REFS) + 1);
  return insertKey(key.text(), ref, file);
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
    file.begin();
    added = addKeys(file, random, requested, console, commitInterval);
    file.commit();
  }
  if (added.full) {
    reportFull(console, added.keys);
  }
}

}  // namespace patentes
