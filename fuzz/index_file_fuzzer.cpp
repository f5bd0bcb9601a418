// Arbitrary bytes as the index file, through every reader and writer of it:
// the tree check, the report, the viewer and insertion.
//
// Input: one byte n, then n keystrokes (for the report's and the viewer's
// prompts; the first six also make one of the inserted keys), then the file.
// Beyond the sanitizers, two properties are checked: recovery at open either
// leaves the file byte for byte as it was or leaves a sound index that finds
// every key found before; and insertion into a sound index keeps it sound and
// makes the key found, whether it is written record by record or changed in
// place inside a transaction.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/frontend.h"
#include "fuzz/fuzz_support.h"
#include "index/descent.h"
#include "index/index_file.h"
#include "index/insert.h"
#include "index/recovery.h"
#include "index/tree_check.h"
#include "operations/report.h"
#include "operations/viewer.h"
#include "runtime/run_error.h"
#include "tests/support/memory_file_io.h"

namespace {

using namespace patentes;

template <typename Operation>
void ignoringStops(Operation operation) {
  try {
    operation();
  } catch (const RunError&) {
  } catch (const ProgramBreak&) {
  } catch (const WindowClosed&) {
  }
}

// True when a search from record 0 finds `key` in a leaf.
bool findsKey(IndexFile& file, const PlateKey& key) {
  return searchFromRoot(file, key).found();
}

// Sound under insertion's own rule for keys (a length of at most 6): a key
// typed here need not be a plate, which the verifier's view would count as a
// fault of its own.
bool isSound(IndexFile& file) {
  bool sound = false;
  ignoringStops([&] {
    sound = file.size() > 0 &&
            checkTree(file, {TreeView::AS_STORED, KeyRule::SHORT, FaultDetail::VERDICT}).sound();
  });
  return sound;
}

void insertChecked(IndexFile& file, const std::string& text) {
  const bool wasSound = isSound(file);
  InsertResult result = INSERT_FULL;
  ignoringStops([&] { result = insertKey(text, 1, file); });
  if (wasSound && result != INSERT_FULL &&
      (!isSound(file) || !findsKey(file, PlateKey::fromText(text)))) {
    __builtin_trap();
  }
}

// The keys of the file's leaf records that a search from record 0 finds.
std::vector<PlateKey> keysFound(IndexFile& file) {
  std::vector<PlateKey> found;
  const std::uint32_t records = file.size();
  Node node;
  for (std::uint32_t r = 0; r < records && r < MAX_RECORDS; ++r) {
    file.readNodeAt(r, node);
    for (std::size_t i = 1; node.level == 0 && i <= slotsInUse(node); ++i) {
      if (findsKey(file, node.keys[i])) {
        found.push_back(node.keys[i]);
      }
    }
  }
  return found;
}

void recoverChecked(IndexFile& file, testing::MemoryFileIo::Bytes& bytes) {
  const std::vector<std::uint8_t> before = bytes;
  std::vector<PlateKey> found;
  ignoringStops([&] { found = keysFound(file); });
  bool ended = false;
  RecoveryResult result = RecoveryResult::DECLINED;
  ignoringStops([&] {
    result = recoverIndex(file);
    ended = true;
  });
  if (!ended) {
    return;
  }
  if (result != RecoveryResult::REPAIRED) {
    if (bytes != before) {
      __builtin_trap();
    }
    return;
  }
  if (!isSound(file)) {
    __builtin_trap();
  }
  for (const PlateKey& key : found) {
    if (!findsKey(file, key)) {
      __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::size_t typed = std::min<std::size_t>(data[0], size - 1);
  const std::uint8_t* keys = data + 1;
  testing::MemoryFileIo io;
  io.file("index").assign(keys + typed, data + size);
  IndexFile file(io);
  file.bind("index");
  file.open();

  ignoringStops([&] { checkTree(file); });
  {
    fuzzing::TypingFrontend frontend(keys, typed);
    Console console(frontend);
    ignoringStops([&] { reportIndex(file, console); });
    ignoringStops([&] { viewNodes(file, console); });
  }
  recoverChecked(file, io.file("index"));
  const std::string typedKey(reinterpret_cast<const char*>(keys), std::min<std::size_t>(typed, 6));
  const std::string keysToInsert[] = {typedKey, "AAA000", "MMM500", "ZZZ999"};
  for (const std::string& key : keysToInsert) {
    insertChecked(file, key);
  }

  // The same insertions inside a transaction, as G makes them: the path is
  // changed in place where the transaction holds it, each record checked
  // once; the commit leaves a sound index sound.
  testing::MemoryFileIo journaled;
  journaled.file("index").assign(keys + typed, data + size);
  IndexFile inPlace(journaled);
  inPlace.bind("index");
  inPlace.open();
  ignoringStops([&] {
    prepareForWriting(inPlace);
    if (inPlace.holdsWholeRecords()) {  // as G requires
      inPlace.begin();
    }
  });
  if (!inPlace.inTransaction()) {
    return 0;
  }
  const bool wasSound = isSound(inPlace);
  for (const std::string& key : keysToInsert) {
    insertChecked(inPlace, key);
  }
  bool committed = false;
  ignoringStops([&] {
    inPlace.commit();
    committed = true;
  });
  if (committed && wasSound && !isSound(inPlace)) {
    __builtin_trap();
  }
  return 0;
}
