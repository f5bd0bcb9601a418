// The power-loss campaign. G (through the menu, and in process with a commit
// every 256 keys), the loader and explicit rounds of transactions, some of
// them spilling, some with a write or a sync made to fail, are recorded change
// by change on indexes of one to four levels (RecordingFileIo). At moments of
// each recording the files that a power loss may leave on the disk are drawn
// in every way that tests/support/crash_images.h knows, and each set is opened
// as the program opens an index. After that one open the index must be, byte
// for byte, the index that the last commit that returned left, or the one
// that the commit under way was to leave; it must be sound, with the leaf
// chain and the figures of that index, and hold every key of every commit
// that returned; its journal must be done, so that a second open reads
// nothing.
//
// The same campaign over insertion written through (each record at once, one
// sync at the end, as G wrote before it had transactions, with recovery at
// open) must find lost keys or an unsound tree: that shows the campaign sees
// the fault that the journal mends.
//
// The images are drawn from a seed: PATENTES_TEST_SEED=N draws others, and a
// failure prints the seed that shows it. PATENTES_TEST_IMAGES=K draws K times
// as many.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/menu.h"
#include "index/descent.h"
#include "index/index_file.h"
#include "index/insert.h"
#include "index/journal.h"
#include "index/node.h"
#include "index/plate_key.h"
#include "index/recovery.h"
#include "index/tree_check.h"
#include "operations/generate.h"
#include "runtime/run_error.h"
#include "tests/support/crash_images.h"
#include "tests/support/journal_bytes.h"
#include "tests/support/memory_file_io.h"
#include "tests/support/program_fixtures.h"
#include "tests/support/recording_file_io.h"
#include "tests/support/test_helpers.h"
#include "tests/support/tree_fixtures.h"
#include "tools/cargar.h"

namespace patentes {
namespace {

using testing::CrashImages;
using testing::FileChange;
using testing::MemoryFileIo;
using testing::RecordingFileIo;
using testing::Writeback;
using Bytes = MemoryFileIo::Bytes;
using Files = RecordingFileIo::Files;
using Kind = FileChange::Kind;

const std::string INDEX = "index";
const std::string JOURNAL = journalPathFor(INDEX);

std::uint64_t fromEnvironment(const char* name, std::uint64_t otherwise) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : otherwise;
}
const std::uint64_t SEED = fromEnvironment("PATENTES_TEST_SEED", 20261224);
const std::uint64_t IMAGE_FACTOR =
    std::max<std::uint64_t>(1, fromEnvironment("PATENTES_TEST_IMAGES", 1));

std::uint64_t mix(std::uint64_t h, std::uint64_t value) {
  h ^= value + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  h *= 0xbf58476d1ce4e5b9ULL;
  return h ^ (h >> 31);
}
std::uint64_t hashOf(std::string_view text) {
  std::uint64_t h = 0;
  for (const char c : text) {
    h = mix(h, static_cast<unsigned char>(c));
  }
  return h;
}
std::uint64_t hashOf(const Files& files) {
  std::uint64_t h = 0;
  for (const auto& [path, bytes] : files) {
    h = mix(mix(h, hashOf(path)), bytes.size());
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + i, 8);
      h = (h ^ word) * 0x100000001b3ULL + (h >> 29);
    }
    for (; i < bytes.size(); ++i) {
      h = mix(h, bytes[i]);
    }
  }
  return mix(h, 0);
}

// --- The indexes that the runs start from. ---

enum class Base : std::uint8_t {
  ABSENT,  // no index file yet
  EMPTY,   // an empty index, with its journal, as the menu creates it
  GROWN,   // grown by the program's G: leaves of every fill, some full
  FULL,    // built with every leaf full, so that each new key splits one
};

struct StartFiles {
  Bytes index;
  Bytes journal;
};

// Half the plate keys: a FULL index holds keys of even number only, spread
// over all of them as G's are, and the new keys of the rounds and the loader
// are of odd number.
constexpr std::uint64_t HALF_THE_KEYS = 8788000;

// The `i`-th of `n` numbers spread evenly below HALF_THE_KEYS.
std::uint32_t spread(std::uint32_t i, std::uint32_t n) {
  return static_cast<std::uint32_t>(std::uint64_t{i} * HALF_THE_KEYS / n);
}

// An index of `keys` keys as `base` says, and its journal.
const StartFiles& startFiles(Base base, std::uint32_t keys) {
  static std::map<std::pair<Base, std::uint32_t>, StartFiles> made;
  const auto found = made.find({base, keys});
  if (found != made.end()) {
    return found->second;
  }
  testing::MemoryIndex index;
  if (base == Base::FULL) {
    index.bytes() = testing::recordBytes(testing::buildTree(
        keys, [keys](std::uint32_t i) { return testing::plateKey(2 * spread(i, keys)); }, 56, 56));
    index.file.refreshLength();
  }
  prepareForWriting(index.file);
  if (base == Base::GROWN) {
    testing::ScriptedFrontend frontend;
    Console console{frontend};
    Random random;
    const testing::FixedClock clock;
    frontend.typeLines({std::to_string(keys)});
    generateOperations(index.file, console, random, clock);
  }
  index.file.close();
  return made[{base, keys}] = {index.bytes(), index.io.file(JOURNAL)};
}

// --- The runs. ---

enum class Driver : std::uint8_t {
  MENU_G,             // the menu in process: the index's name, G and its count, T
  G,                  // G in process, committing every 256 keys
  ROUNDS,             // explicit rounds of begin, insertKey..., commit
  LOADER,             // the loader in process, one transaction
  SPILL_THEN_ROUNDS,  // one transaction of `keys` keys that spills, then `later` commits of
                      // `perCommit` keys with the whole table
  LOAD_THEN_G,        // two runs: a load of `keys` sorted keys into the empty index, its
                      // transaction spilling, then G of `perCommit` keys committing every 256
  WRITE_THROUGH,      // G as it was without transactions: each record written at once, one sync
};

// What is made to fail in the last commit of a run (or a spill of it).
enum class Fault : std::uint8_t {
  NONE,
  JOURNAL_WRITE,         // its first journal write comes back short (a full disk)
  INDEX_WRITE,           // its second index write comes back short
  JOURNAL_SYNC,          // its first journal sync fails
  INDEX_SYNC,            // its index sync fails; the undo's succeeds
  UNDO,                  // its index sync and every later one fail: the undo fails too
  DONE_MARK,             // the mark of done of the commit before it fails (the run goes on)
  DONE_MARK_THEN_WRITE,  // that, and its own first journal write comes back short
};

// A table that never spills.
constexpr std::size_t ALL = TABLE_RECORDS;

struct Scenario {
  const char* name;
  Base base;
  std::uint32_t baseKeys;
  bool journal;  // the index has its journal (false: a file of an earlier build)
  Driver driver;
  std::size_t keys;       // keys that G asks for, the loader reads or the rounds store
  std::size_t perCommit;  // ROUNDS: keys per commit
  std::size_t table;      // the transaction table's budget: small ones spill
  std::size_t later;      // SPILL_THEN_ROUNDS: the commits after the spilling one
  Fault fault;
  std::size_t images;  // images to draw, spread over the moments of the run
};

// `count` distinct keys that no FULL index holds, in an order that lands
// them all over the tree.
std::vector<std::string> newKeys(std::size_t count) {
  std::vector<std::string> keys;
  for (std::uint64_t j = 0; j < count; ++j) {
    keys.push_back(
        testing::plateKey(static_cast<std::uint32_t>(1 + 2 * (j * 2654435761u % HALF_THE_KEYS))));
  }
  return keys;
}

void store(IndexFile& file, const std::vector<std::string>& keys, std::size_t from,
           std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    if (file.size() == 0) {
      writeFirstRoot(keys[i], 7, file);
    } else {
      (void)insertKey(keys[i], 7, file);
    }
  }
}

// Opens the index as the program does: the existing file, or else a new one.
int openAsTheProgram(IndexFile& file) {
  file.bind(INDEX);
  const int code = file.tryOpen();
  return code == ERROR_FILE_NOT_FOUND ? file.tryOpenOrCreate() : code;
}

// Runs `s` over `io`, from the files of its base. Returns true when it
// ended in a failure (a RunError, or the loader's exit for one).
bool run(const Scenario& s, RecordingFileIo& io, std::uint8_t second) {
  testing::ScriptedFrontend frontend;
  Console console{frontend};
  Random random;
  testing::FixedClock clock;
  clock.time.seconds = second;
  const std::string count = std::to_string(s.keys);
  try {
    switch (s.driver) {
      case Driver::MENU_G: {
        IndexFile file(io);
        frontend.typeLines({INDEX, "G", count, "T"});
        runMenu(console, file, random, clock);
        return false;
      }
      case Driver::LOADER: {
        std::ostringstream lines;
        for (const std::string& key : newKeys(s.keys)) {
          lines << key << '\t' << key.back() << '\n';
        }
        std::istringstream in(lines.str());
        std::ostringstream out;
        std::ostringstream err;
        return runLoadTool({INDEX}, io, in, out, err) != 0;
      }
      case Driver::WRITE_THROUGH: {
        IndexFile file(io);
        EXPECT_EQ(openAsTheProgram(file), 0);
        recoverIndex(file);
        random.seedFromClock(clock);
        std::size_t stored = 0;
        if (file.size() == 0) {
          writeRandomRoot(file, random);
          stored = 1;
        }
        while (stored < s.keys) {
          stored += insertRandomKey(file, random) == INSERT_DONE ? 1 : 0;
        }
        file.close();
        return false;
      }
      case Driver::LOAD_THEN_G: {
        std::vector<std::string> keys = newKeys(s.keys);
        std::sort(keys.begin(), keys.end());
        std::ostringstream lines;
        for (const std::string& key : keys) {
          lines << key << '\t' << key.back() << '\n';
        }
        std::istringstream in(lines.str());
        IndexFile load(io);
        EXPECT_EQ(openAsTheProgram(load), 0);
        prepareForWriting(load);
        load.limitTransactionTable(s.table);
        load.begin();
        (void)loadIndex(load, in);
        load.commit();
        load.close();
        IndexFile file(io);
        EXPECT_EQ(openAsTheProgram(file), 0);
        prepareForWriting(file);
        frontend.typeLines({std::to_string(s.perCommit)});
        generateOperations(file, console, random, clock, std::chrono::milliseconds(0));
        file.close();
        return false;
      }
      case Driver::G:
      case Driver::ROUNDS:
      case Driver::SPILL_THEN_ROUNDS:
        break;
    }
    IndexFile file(io);
    EXPECT_EQ(openAsTheProgram(file), 0);
    prepareForWriting(file);
    file.limitTransactionTable(s.table);
    if (s.driver == Driver::G) {
      frontend.typeLines({count});
      generateOperations(file, console, random, clock, std::chrono::milliseconds(0));
    } else if (s.driver == Driver::SPILL_THEN_ROUNDS) {
      const std::vector<std::string> keys = newKeys(s.keys + s.later * s.perCommit);
      file.begin();
      store(file, keys, 0, s.keys);
      file.commit();
      file.limitTransactionTable(ALL);
      for (std::size_t i = s.keys; i < keys.size(); i += s.perCommit) {
        file.begin();
        store(file, keys, i, i + s.perCommit);
        file.commit();
      }
    } else {
      const std::vector<std::string> keys = newKeys(s.keys);
      for (std::size_t i = 0; i < keys.size(); i += s.perCommit) {
        file.begin();
        store(file, keys, i, std::min(keys.size(), i + s.perCommit));
        file.commit();
      }
    }
    file.close();
    return false;
  } catch (const RunError& error) {
    EXPECT_EQ(error.code, ERROR_WRITE_SHORT);
    return true;
  }
}

// A recorded run of `s`.
struct Recording {
  RecordingFileIo io;
  bool failed = false;
};

// What a write that comes back short stores of `change`: the part of its
// first half that ends on a sector boundary, as a full disk or a file-size
// limit cut it (the system stores whole sectors, whole pages even).
std::size_t shortWrite(const FileChange& change) {
  const std::uint64_t end =
      (change.offset + change.bytes.size() / 2) / testing::SECTOR_SIZE * testing::SECTOR_SIZE;
  return end > change.offset ? static_cast<std::size_t>(end - change.offset) : 0;
}

// Records `s` with `fault` armed at the change of the last commit that
// `twin` (the run without it) names; `twin` is null for NONE. G draws its
// keys from a clock at `second` (the base was grown at another).
std::unique_ptr<Recording> record(const Scenario& s, Fault fault, const Recording* twin,
                                  std::uint8_t second = 31) {
  auto recording = std::make_unique<Recording>();
  RecordingFileIo& io = recording->io;
  if (s.base != Base::ABSENT) {
    const StartFiles& start = startFiles(s.base, s.baseKeys);
    io.memory().file(INDEX) = start.index;
    if (s.journal) {
      io.memory().file(JOURNAL) = start.journal;
    }
  }
  io.startRecording();
  if (fault != Fault::NONE) {
    // Where the twin's last commit (or its first spill) took the commit lock,
    // and the writes and syncs of each file up to there.
    const std::vector<FileChange>& changes = twin->io.changes();
    std::size_t lastLock = 0;
    for (std::size_t i = 0; i < changes.size(); ++i) {
      if (changes[i].kind == Kind::COMMIT_LOCK) {
        lastLock = i;
      }
    }
    unsigned writes = 0;  // of all files
    std::map<std::string, unsigned> syncs;
    unsigned indexWrites = 0;  // since the last lock
    // The last header write before the last lock: the mark of done of the
    // commit before.
    std::size_t doneMark = 0;
    for (std::size_t i = 0; i < lastLock; ++i) {
      if (changes[i].kind == Kind::WRITE && changes[i].path == JOURNAL && changes[i].offset == 0) {
        doneMark = i;
      }
    }
    const bool doneMarkFails = fault == Fault::DONE_MARK || fault == Fault::DONE_MARK_THEN_WRITE;
    bool armed = false;
    for (std::size_t i = 0; i < changes.size() && !armed; ++i) {
      const FileChange& change = changes[i];
      const bool write = change.kind == Kind::WRITE;
      const bool sync = change.kind == Kind::SYNC;
      writes += write ? 1 : 0;
      syncs[change.path] += sync ? 1 : 0;
      if (doneMarkFails && i == doneMark && doneMark != 0) {
        io.failWrite(writes, 0);
        armed = fault == Fault::DONE_MARK;
        continue;
      }
      if (i <= lastLock) {
        continue;
      }
      indexWrites += write && change.path == INDEX ? 1 : 0;
      if ((fault == Fault::JOURNAL_WRITE || fault == Fault::DONE_MARK_THEN_WRITE) && write &&
          change.path == JOURNAL) {
        io.failWrite(writes, shortWrite(change));
      } else if (fault == Fault::INDEX_WRITE && write && change.path == INDEX && indexWrites == 2) {
        io.failWrite(writes, shortWrite(change));
      } else if (fault == Fault::JOURNAL_SYNC && sync && change.path == JOURNAL) {
        io.failSyncs(JOURNAL, syncs[JOURNAL], 1);
      } else if (fault == Fault::INDEX_SYNC && sync && change.path == INDEX) {
        io.failSyncs(INDEX, syncs[INDEX], 1);
      } else if (fault == Fault::UNDO && sync && change.path == INDEX) {
        io.failSyncs(INDEX, syncs[INDEX]);
      } else {
        continue;
      }
      armed = true;
    }
    EXPECT_TRUE(armed) << "the twin's last commit has no change for the fault";
  }
  recording->failed = run(s, io, second);
  EXPECT_EQ(recording->failed, fault != Fault::NONE && fault != Fault::DONE_MARK) << s.name;
  return recording;
}

// --- What each moment of a run may leave. ---

// A key as a number that orders as the key does.
std::uint64_t codeOf(const PlateKey& key) {
  std::uint64_t code = 0;
  const std::string_view text = key.text();
  for (std::size_t i = 0; i < PLATE_KEY_LENGTH; ++i) {
    code = code << 8 | (i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0u);
  }
  return code << 8 | text.size();
}

// The keys of the leaf chain, in chain order (LeafWalk, which throws as it
// does).
std::vector<std::uint64_t> chainOf(IndexFile& file) {
  std::vector<std::uint64_t> keys;
  if (file.size() == 0) {
    return keys;
  }
  LeafWalk walk(file, file.size());
  do {
    const NodeView leaf = walk.leaf();
    for (std::size_t i = 1; i <= leaf.slotsInUse(); ++i) {
      keys.push_back(codeOf(leaf.key(i)));
    }
  } while (walk.next());
  return keys;
}

// An index that a moment may leave, with its figures as a sound tree.
struct State {
  Bytes bytes;
  TreeCheck check;
  std::vector<std::uint64_t> chain;
};

State stateOf(const Bytes& bytes) {
  testing::MemoryIndex index;
  index.bytes() = bytes;
  index.file.refreshLength();
  State state{bytes, checkTree(index.file), chainOf(index.file)};
  EXPECT_TRUE(state.check.sound()) << "an index to compare with is not sound";
  return state;
}

// For every moment of a recording: the index of the last commit that
// returned, and the one that the commit under way was to leave.
struct Timeline {
  std::vector<State> states;  // [0]: the index at the start
  std::vector<std::size_t> last;
  std::vector<std::optional<std::size_t>> running;
};

// The indexes that each commit left when it let the commit lock go.
std::vector<Bytes> commitsOf(const std::vector<FileChange>& changes) {
  std::vector<Bytes> commits;
  for (const FileChange& change : changes) {
    if (change.kind == Kind::COMMIT_UNLOCK && change.path == INDEX) {
      commits.push_back(change.bytes);
    }
  }
  return commits;
}

// The timeline of `recording`; when its last commit failed, that commit
// leaves the index before it, and what it was to leave is the twin's.
Timeline timelineOf(const Recording& recording, const Recording* twin) {
  const std::vector<FileChange>& changes = recording.io.changes();
  std::vector<Bytes> commits = commitsOf(changes);
  const auto start = recording.io.startFiles().find(INDEX);
  Timeline timeline;
  timeline.states.push_back(
      stateOf(start == recording.io.startFiles().end() ? Bytes{} : start->second));
  std::vector<std::size_t> left;    // per commit: the state it leaves
  std::vector<std::size_t> target;  // per commit: the state it was to leave
  for (std::size_t k = 0; k < commits.size(); ++k) {
    const bool failing = recording.failed && k + 1 == commits.size();
    if (failing) {
      const std::vector<Bytes> twins = commitsOf(twin->io.changes());
      EXPECT_LT(k, twins.size());
      timeline.states.push_back(stateOf(twins.at(k)));
      target.push_back(timeline.states.size() - 1);
      left.push_back(left.empty() ? 0 : left.back());
    } else {
      timeline.states.push_back(stateOf(commits[k]));
      target.push_back(timeline.states.size() - 1);
      left.push_back(target.back());
    }
  }
  std::size_t current = 0;
  std::size_t commit = 0;
  bool locked = false;
  for (std::size_t p = 0; p <= changes.size(); ++p) {
    timeline.last.push_back(current);
    timeline.running.push_back(locked ? std::optional(target[commit]) : std::nullopt);
    if (p == changes.size() || changes[p].path != INDEX) {
      continue;
    }
    if (changes[p].kind == Kind::COMMIT_LOCK) {
      locked = true;
    } else if (changes[p].kind == Kind::COMMIT_UNLOCK) {
      locked = false;
      current = left[commit++];
    }
  }
  return timeline;
}

// --- One image. ---

std::string figures(const TreeCheck& check) {
  return std::to_string(check.records) + " records, " + std::to_string(check.levels) + " levels, " +
         std::to_string(check.leaves) + " leaves, " + std::to_string(check.keys) + " keys";
}

// The keys of `kept` that `chain` lacks (both ascending).
std::uint64_t missing(const std::vector<std::uint64_t>& kept,
                      const std::vector<std::uint64_t>& chain) {
  std::uint64_t lost = 0;
  auto at = chain.begin();
  for (const std::uint64_t key : kept) {
    while (at != chain.end() && *at < key) {
      ++at;
    }
    lost += at == chain.end() || *at != key ? 1 : 0;
  }
  return lost;
}

// What opening one image found wrong: empty when nothing.
struct Verdict {
  std::string fault;
  std::uint64_t lostKeys = 0;  // keys of the start or of a commit that returned
  bool unsound = false;
  bool settled = false;  // the open settled a hot journal: it wrote
};

// The text of a key that codeOf gave.
std::string textOf(std::uint64_t code) {
  std::string text(code & 0xFF, ' ');
  for (std::size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<char>(code >> (8 * (PLATE_KEY_LENGTH - i)) & 0xFF);
  }
  return text;
}

// What an open left of an index written through: every key stored before
// the run must be found by a search from record 0 (one in `stride` of them
// is looked for, each standing for `stride`), and the tree must be sound.
Verdict judgeWrittenThrough(IndexFile& file, OpenRecovery found, const State& kept) {
  Verdict verdict;
  const std::size_t stride = std::max<std::size_t>(1, kept.chain.size() / 3000);
  for (std::size_t i = 0; i < kept.chain.size(); i += stride) {
    bool lost = true;
    try {
      lost = testing::findKey(file, textOf(kept.chain[i])) < 0;
    } catch (const RunError&) {
    }
    verdict.lostKeys += lost ? stride : 0;
  }
  const TreeCheck check = checkTree(file);
  verdict.unsound = found == OpenRecovery::DECLINED || !check.sound();
  if (verdict.lostKeys != 0) {
    verdict.fault = "about " + std::to_string(verdict.lostKeys) + " keys stored before lost";
  } else if (verdict.unsound) {
    verdict.fault = "unsound after the open";
  }
  return verdict;
}

// Opens `image` as the program does and judges what the open leaves. With a
// timeline, it must be the index of `last` or of `running`; without one (a
// run written through) it must be sound and keep every key of `kept`.
Verdict judge(Files image, const State& kept, const State* running, bool transactional) {
  Verdict verdict;
  MemoryFileIo io;
  for (auto& [path, bytes] : image) {
    io.file(path) = std::move(bytes);
  }
  try {
    IndexFile file(io);
    if (const int code = openAsTheProgram(file); code != 0) {
      verdict.fault = "the index does not open: error " + std::to_string(code);
      return verdict;
    }
    const OpenRecovery found = prepareForWriting(file);
    if (!transactional) {
      return judgeWrittenThrough(file, found, kept);
    }
    if (found == OpenRecovery::REPAIRED || found == OpenRecovery::DECLINED) {
      verdict.fault = "the open walked the index as a file of an earlier build";
      return verdict;
    }
    verdict.settled = found == OpenRecovery::FINISHED || found == OpenRecovery::ROLLED_BACK;
    const TreeCheck check = checkTree(file);
    if (!check.sound()) {
      verdict.unsound = true;
      verdict.fault = "unsound after the open (" + figures(check) + "): record " +
                      std::to_string(check.violations.front().record) + ": " +
                      check.violations.front().message;
      return verdict;
    }
    const std::vector<std::uint64_t> chain = chainOf(file);
    if (chain.size() != check.keys ||
        std::adjacent_find(chain.begin(), chain.end(), std::greater_equal<>()) != chain.end()) {
      verdict.fault = "the leaf chain holds " + std::to_string(chain.size()) + " keys of " +
                      std::to_string(check.keys) + ", or not in ascending order";
      return verdict;
    }
    verdict.lostKeys = missing(kept.chain, chain);
    if (verdict.lostKeys != 0) {
      verdict.fault = std::to_string(verdict.lostKeys) + " keys of a commit that returned lost";
      return verdict;
    }
    const Bytes& index = io.file(INDEX);
    const State* matched = index == kept.bytes                             ? &kept
                           : running != nullptr && index == running->bytes ? running
                                                                           : nullptr;
    if (matched == nullptr) {
      verdict.fault =
          "the index (" + figures(check) + ") is neither the last commit's nor the running one's";
      return verdict;
    }
    if (figures(check) != figures(matched->check) || chain != matched->chain) {
      verdict.fault = "the figures or the chain differ from the commit's: " + figures(check) +
                      " for " + figures(matched->check);
      return verdict;
    }
    JournalHeader header;
    const Bytes& journal = io.file(JOURNAL);
    if (decodeJournalHeader(journal.data(), std::min(journal.size(), JOURNAL_HEADER_SIZE),
                            header) != HeaderKind::DONE) {
      verdict.fault = "the journal is not done after the open";
      return verdict;
    }
    file.close();
    IndexFile again(io);
    if (openAsTheProgram(again) != 0 || prepareForWriting(again) != OpenRecovery::NOTHING ||
        io.file(INDEX) != matched->bytes) {
      verdict.fault = "a second open finds something to do";
    }
  } catch (const RunError& error) {
    verdict.fault = "the open or the check stops with error " + std::to_string(error.code);
  }
  return verdict;
}

// The files as the first `made` changes of a recording from `start` leave
// them in the system's cache: what the next open finds after a kill.
Files cachedAt(const Files& start, const std::vector<FileChange>& changes, std::size_t made) {
  MemoryFileIo io;
  for (const auto& [path, bytes] : start) {
    io.file(path) = bytes;
  }
  for (std::size_t i = 0; i < made; ++i) {
    const FileChange& change = changes[i];
    if (change.kind == Kind::WRITE || change.kind == Kind::TRUNCATE ||
        change.kind == Kind::CREATE) {
      const int handle = io.open(change.path, true);
      if (change.kind == Kind::WRITE) {
        io.write(handle, change.bytes.data(), change.bytes.size(), change.offset);
      } else if (change.kind == Kind::TRUNCATE) {
        io.truncate(handle, change.offset);
      }
      io.close(handle);
    }
  }
  return io.files();
}

// A power loss while an open settles what a kill or an earlier power loss
// left. The disk holds `start` and, uncertain, the changes `before` made
// since; the open runs over what the system's cache shows then, and is
// recorded after them. At moments of the open the images that the disk may
// hold must open as the last commit's or the running one's. Returns the first
// fault, or an empty verdict; `images` counts the images judged.
Verdict judgeAPowerLossDuringTheOpen(const Files& start, const std::vector<FileChange>& before,
                                     const State& kept, const State* running,
                                     std::mt19937_64& random, std::size_t& images) {
  std::vector<FileChange> changes;
  for (const FileChange& change : before) {
    if (change.kind != Kind::COMMIT_LOCK && change.kind != Kind::COMMIT_UNLOCK) {
      changes.push_back(change);
    }
  }
  const std::size_t from = changes.size();
  RecordingFileIo io;
  for (auto& [path, bytes] : cachedAt(start, changes, from)) {
    io.memory().file(path) = std::move(bytes);
  }
  io.startRecording();
  try {
    IndexFile file(io);
    openAsTheProgram(file);
    prepareForWriting(file);
  } catch (const RunError&) {
    return {};  // judge() says what of it
  }
  changes.insert(changes.end(), io.changes().begin(), io.changes().end());
  // The open's moments just before and after each of its syncs, its end, and
  // two others.
  std::vector<std::size_t> moments{changes.size()};
  for (std::size_t q = from + 1; q < changes.size(); ++q) {
    if (changes[q - 1].kind == Kind::SYNC || changes[q].kind == Kind::SYNC) {
      moments.push_back(q);
    }
  }
  for (int k = 0; k < 2 && changes.size() > from; ++k) {
    moments.push_back(from + 1 + random() % (changes.size() - from));
  }
  std::sort(moments.begin(), moments.end());
  moments.erase(std::unique(moments.begin(), moments.end()), moments.end());
  CrashImages crash(start, changes);
  for (const std::size_t q : moments) {
    crash.moveTo(q);
    for (const Writeback how : testing::WRITEBACKS) {
      ++images;
      Verdict verdict = judge(crash.image(how, random), kept, running, true);
      if (!verdict.fault.empty()) {
        verdict.fault = "then a power loss at change " + std::to_string(q - from) +
                        " of the open (" + describe(changes[q - 1]) + ", " +
                        testing::writebackName(how) + "): " + verdict.fault;
        return verdict;
      }
    }
  }
  return {};
}

// --- The campaign over one recording. ---

struct Tally {
  std::size_t moments = 0;  // moments drawn at
  std::size_t drawn = 0;    // images drawn
  std::size_t distinct = 0;
  std::size_t reopened = 0;  // images of a power loss during or after an open
  std::size_t faulty = 0;
  std::size_t losing = 0;  // of the faulty, those that lost keys
  std::size_t unsound = 0;
  std::uint64_t mostLost = 0;
  std::vector<std::string> firstFaults;
};

Tally campaign(const Scenario& s, const Recording& recording, const Timeline* timeline,
               std::uint64_t salt = 0) {
  const std::vector<FileChange>& changes = recording.io.changes();
  const std::size_t moments = changes.size() + 1;
  const std::size_t images = s.images * IMAGE_FACTOR;
  const std::size_t perMoment = std::max<std::size_t>(5, images / moments);
  // The moments drawn at: all of them, or as many as the images allow:
  // always those just after a commit returned and the end, then those just
  // before and after a sync, then others, each group at random.
  const std::uint64_t name = mix(hashOf(s.name), salt);
  std::mt19937_64 pick(mix(SEED, name));
  std::vector<std::size_t> chosen;
  if (moments * perMoment <= images) {
    for (std::size_t p = 0; p < moments; ++p) {
      chosen.push_back(p);
    }
  } else {
    std::vector<std::size_t> groups[3];
    for (std::size_t p = 0; p < moments; ++p) {
      const bool returned =
          p + 1 == moments || (p > 0 && changes[p - 1].kind == Kind::COMMIT_UNLOCK);
      const bool bySync = (p > 0 && changes[p - 1].kind == Kind::SYNC) ||
                          (p < changes.size() && changes[p].kind == Kind::SYNC);
      groups[returned ? 0 : bySync ? 1 : 2].push_back(p);
    }
    const std::size_t wanted = std::max<std::size_t>(1, images / perMoment);
    for (std::vector<std::size_t>& group : groups) {
      std::shuffle(group.begin(), group.end(), pick);
      for (std::size_t k = 0; k < group.size() && (&group == groups || chosen.size() < wanted);
           ++k) {
        chosen.push_back(group[k]);
      }
    }
    std::sort(chosen.begin(), chosen.end());
  }
  const State start = stateOf(
      recording.io.startFiles().count(INDEX) != 0 ? recording.io.startFiles().at(INDEX) : Bytes{});
  CrashImages crash(recording.io.startFiles(), changes);
  std::unordered_set<std::uint64_t> seen;
  Tally tally;
  const auto note = [&](const Verdict& verdict, std::size_t p, const std::string& what) {
    if (verdict.fault.empty()) {
      return;
    }
    ++tally.faulty;
    tally.losing += verdict.lostKeys != 0 ? 1 : 0;
    tally.unsound += verdict.unsound ? 1 : 0;
    tally.mostLost = std::max(tally.mostLost, verdict.lostKeys);
    if (tally.firstFaults.size() < 3) {
      tally.firstFaults.push_back(
          "moment " + std::to_string(p) + " of " + std::to_string(moments - 1) +
          (p == 0 ? std::string() : " (after " + describe(changes[p - 1]) + ")") + ", " + what +
          ": " + verdict.fault);
    }
  };
  for (const std::size_t p : chosen) {
    crash.moveTo(p);
    ++tally.moments;
    const State& kept = timeline != nullptr ? timeline->states[timeline->last[p]] : start;
    const State* running = timeline != nullptr && timeline->running[p]
                               ? &timeline->states[*timeline->running[p]]
                               : nullptr;
    std::mt19937_64 random(mix(mix(SEED, name), p));
    // Just before each sync of the index, and at one other moment in
    // sixteen, a kill, the next open, and a power loss during it or after it.
    const bool beforeSync =
        p < changes.size() && changes[p].kind == Kind::SYNC && changes[p].path == INDEX;
    if (timeline != nullptr && (beforeSync || random() % 16 == 0)) {
      const std::vector<FileChange> made(changes.begin(), changes.begin() + static_cast<long>(p));
      note(judgeAPowerLossDuringTheOpen(recording.io.startFiles(), made, kept, running, random,
                                        tally.reopened),
           p, "a kill");
    }
    // Where a commit has just returned (or failed) and at the end, what the
    // disk holds decides most, and just before a sync of the index the most
    // is uncertain: more images there.
    const bool returned = p + 1 == moments || (p > 0 && changes[p - 1].kind == Kind::COMMIT_UNLOCK);
    const std::size_t draws = crash.uncertain() == 0 ? 1
                              : returned             ? 8 * perMoment
                              : beforeSync           ? 4 * perMoment
                                                     : perMoment;
    for (std::size_t j = 0; j < draws; ++j) {
      const Writeback how = testing::WRITEBACKS[j % std::size(testing::WRITEBACKS)];
      random.seed(mix(mix(mix(SEED, name), p), j));
      Files image = crash.image(how, random);
      ++tally.drawn;
      if (!seen.insert(hashOf(image)).second) {
        continue;
      }
      ++tally.distinct;
      // One image in eight whose open settles a journal is opened again
      // under a power loss of its own.
      const bool twice = timeline != nullptr && tally.reopened < images / 2 && random() % 8 == 0;
      const Files copy = twice ? image : Files{};
      Verdict verdict = judge(std::move(image), kept, running, timeline != nullptr);
      if (verdict.fault.empty() && verdict.settled && twice) {
        verdict = judgeAPowerLossDuringTheOpen(copy, {}, kept, running, random, tally.reopened);
      }
      note(verdict, p, "image " + std::to_string(j) + " (" + testing::writebackName(how) + ")");
    }
  }
  return tally;
}

std::string percent(std::size_t part, std::size_t whole) {
  std::ostringstream text;
  text.precision(3);
  text << (whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole))
       << '%';
  return text.str();
}

void report(const Scenario& s, const Recording& recording, const Tally& tally) {
  std::cout << "[ power loss ] " << s.name << ": " << recording.io.changes().size() << " changes, "
            << commitsOf(recording.io.changes()).size() << " commits; " << tally.drawn
            << " images at " << tally.moments << " moments, " << tally.distinct << " distinct; "
            << tally.faulty << " faulty (" << percent(tally.faulty, tally.distinct) << "), "
            << tally.losing << " losing keys (" << percent(tally.losing, tally.distinct)
            << ", at most " << tally.mostLost << "), " << tally.unsound << " unsound; "
            << tally.reopened << " images of a power loss during or after a later open\n";
}

std::string faultsOf(const Tally& tally) {
  std::string text = "seed " + std::to_string(SEED) +
                     " (PATENTES_TEST_SEED=" + std::to_string(SEED) + " draws these images again):";
  for (const std::string& fault : tally.firstFaults) {
    text += "\n  " + fault;
  }
  return text;
}

// --- The shards. ---

// clang-format off
const Scenario TRANSACTIONAL[] = {
  // name, base, its keys, its journal, driver, keys, per commit, table, later commits, fault, images
  {"MenuGOnANewIndex",                   Base::ABSENT, 0,      false, Driver::MENU_G,            40,   0,   ALL, 0, Fault::NONE,                 600},
  {"MenuGOnTwoLevels",                   Base::GROWN,  3000,   true,  Driver::MENU_G,            150,  0,   ALL, 0, Fault::NONE,                 600},
  {"GCommitsEvery256KeysOnTwoLevels",    Base::GROWN,  3000,   true,  Driver::G,                 700,  0,   ALL, 0, Fault::NONE,                 900},
  {"GSpillsOnThreeLevels",               Base::FULL,   60000,  true,  Driver::G,                 300,  0,   8,   0, Fault::NONE,                 400},
  {"GOnFourLevelsOfAnEarlierBuild",      Base::FULL,   200000, false, Driver::G,                 60,   0,   32,  0, Fault::NONE,                 150},
  {"RoundsOnOneLevel",                   Base::EMPTY,  0,      true,  Driver::ROUNDS,            50,   10,  ALL, 0, Fault::NONE,                 600},
  {"RoundsSpillEvery8Records",           Base::GROWN,  3000,   true,  Driver::ROUNDS,            400,  100, 8,   0, Fault::NONE,                 900},
  {"ASpillFromEmptyThenOneCommit",       Base::EMPTY,  0,      true,  Driver::SPILL_THEN_ROUNDS, 2000, 20,  64,  1, Fault::NONE,                 600},
  {"ASpillFromEmptyThenTwoCommits",      Base::EMPTY,  0,      true,  Driver::SPILL_THEN_ROUNDS, 2000, 20,  64,  2, Fault::NONE,                 600},
  {"ALoadThatSpillsThenGOfOneCommit",    Base::ABSENT, 0,      false, Driver::LOAD_THEN_G,       3000, 100, 16,  0, Fault::NONE,                 600},
  {"ALoadThatSpillsThenGOfTwoCommits",   Base::ABSENT, 0,      false, Driver::LOAD_THEN_G,       3000, 300, 16,  0, Fault::NONE,                 600},
  {"LoaderCreatesTheIndex",              Base::ABSENT, 0,      false, Driver::LOADER,            500,  0,   ALL, 0, Fault::NONE,                 600},
  {"LoaderOnThreeLevels",                Base::FULL,   60000,  true,  Driver::LOADER,            300,  0,   ALL, 0, Fault::NONE,                 400},
  {"LoaderOnFourLevels",                 Base::FULL,   200000, true,  Driver::LOADER,            60,   0,   ALL, 0, Fault::NONE,                 150},
  {"AJournalWriteFailsInACommit",        Base::FULL,   60000,  true,  Driver::ROUNDS,            150,  50,  ALL, 0, Fault::JOURNAL_WRITE,        300},
  {"AnIndexWriteFailsInASpill",          Base::FULL,   60000,  true,  Driver::ROUNDS,            150,  50,  8,   0, Fault::INDEX_WRITE,          300},
  {"TheJournalSyncFailsInACommit",       Base::FULL,   60000,  true,  Driver::ROUNDS,            150,  50,  ALL, 0, Fault::JOURNAL_SYNC,         300},
  {"TheIndexSyncFailsInACommit",         Base::FULL,   60000,  true,  Driver::ROUNDS,            150,  50,  ALL, 0, Fault::INDEX_SYNC,           300},
  {"TheIndexSyncFailsAfterSpills",       Base::FULL,   60000,  true,  Driver::ROUNDS,            150,  50,  8,   0, Fault::INDEX_SYNC,           300},
  {"ADoneMarkFails",                     Base::FULL,   60000,  true,  Driver::ROUNDS,            150,  50,  8,   0, Fault::DONE_MARK,            300},
  {"ADoneMarkFailsThenAJournalWrite",    Base::FULL,   60000,  true,  Driver::ROUNDS,            150,  50,  8,   0, Fault::DONE_MARK_THEN_WRITE, 300},
  {"ADoneMarkFailsAfterASpillFromEmpty", Base::EMPTY,  0,      true,  Driver::SPILL_THEN_ROUNDS, 2000, 20,  64,  2, Fault::DONE_MARK_THEN_WRITE, 300},
  {"TheUndoFailsToo",                    Base::FULL,   60000,  true,  Driver::ROUNDS,            150,  50,  8,   0, Fault::UNDO,                 300},
};

const Scenario WRITTEN_THROUGH[] = {
  {"TenKeysOnThreeThousand",          Base::GROWN, 3000,   false, Driver::WRITE_THROUGH, 10,   0, ALL, 0, Fault::NONE, 300},
  {"HundredKeysOnThreeThousand",      Base::GROWN, 3000,   false, Driver::WRITE_THROUGH, 100,  0, ALL, 0, Fault::NONE, 150},
  {"ThousandKeysOnThreeThousand",     Base::GROWN, 3000,   false, Driver::WRITE_THROUGH, 1000, 0, ALL, 0, Fault::NONE, 150},
  {"HundredKeysOnAFullIndexOf150000", Base::FULL,  150000, false, Driver::WRITE_THROUGH, 100,  0, ALL, 0, Fault::NONE, 40},
};
// clang-format on

// The images themselves: what a sync covered is in every one; what it did
// not is in some and missing from others, also after a sync that failed and
// a later one that worked; a file whose creation no folder sync followed is
// absent from some; a page written whole is torn in some.
TEST(CrashImages, KeepWhatSyncsCoveredAndDrawEveryWayTheRestCanLie) {
  const auto bytes = [](std::size_t size, std::uint8_t value) { return Bytes(size, value); };
  const Files start{{"f", bytes(1024, 'a')}};
  const std::vector<FileChange> changes{
      {Kind::WRITE, "f", 0, bytes(512, 'b'), false},    // 0
      {Kind::SYNC, "f", 0, {}, false},                  // 1: sector 0 is 'b' from here
      {Kind::WRITE, "f", 512, bytes(612, 'c'), false},  // 2: sector 1 'c', the length 1124
      {Kind::CREATE, "g", 0, {}, false},                // 3
      {Kind::WRITE, "g", 0, bytes(4096, 'g'), false},   // 4
      {Kind::SYNC, "g", 0, {}, true},                   // 5: fails
      {Kind::SYNC, "g", 0, {}, false},                  // 6: the page may still be lost
      {Kind::FOLDER_SYNC, "g", 0, {}, false},           // 7: g exists from here
  };
  struct Seen {
    std::set<std::string> f;  // sector 1 and the length of f, as "c1124"
    std::size_t gAbsent = 0, gTorn = 0, gWhole = 0, gEmpty = 0;
  };
  const auto draw = [&](std::size_t moment) {
    CrashImages crash(start, changes);
    crash.moveTo(moment);
    Seen seen;
    std::mt19937_64 random(SEED);
    for (int i = 0; i < 400; ++i) {
      const Writeback how = testing::WRITEBACKS[i % std::size(testing::WRITEBACKS)];
      const Files image = crash.image(how, random);
      const Bytes& f = image.at("f");
      EXPECT_EQ(f[0], 'b');
      EXPECT_EQ(std::count(f.begin(), f.begin() + 512, 'b'), 512);
      seen.f.insert(std::string(1, static_cast<char>(f[512])) + std::to_string(f.size()));
      const auto g = image.find("g");
      if (g == image.end()) {
        ++seen.gAbsent;
        continue;
      }
      const auto written = std::count(g->second.begin(), g->second.end(), 'g');
      ++(g->second.empty() ? seen.gEmpty : written == 4096 ? seen.gWhole : seen.gTorn);
      EXPECT_EQ(written % 512, 0) << "a sector written in part";
    }
    return seen;
  };
  const Seen beforeTheFolderSync = draw(7);
  EXPECT_EQ(beforeTheFolderSync.f, (std::set<std::string>{"a1024", "c1024", "a1124", "c1124"}));
  EXPECT_GT(beforeTheFolderSync.gAbsent, 0u);
  const Seen atTheEnd = draw(changes.size());
  EXPECT_EQ(atTheEnd.gAbsent, 0u);
  EXPECT_GT(atTheEnd.gEmpty, 0u);
  EXPECT_GT(atTheEnd.gTorn, 0u);
  EXPECT_GT(atTheEnd.gWhole, 0u);
}

class PowerLoss : public ::testing::TestWithParam<Scenario> {};

TEST_P(PowerLoss, EveryImageOpensAsTheIndexOfOneCommit) {
  const Scenario& s = GetParam();
  const std::unique_ptr<Recording> twin =
      s.fault == Fault::NONE ? nullptr : record(s, Fault::NONE, nullptr);
  const std::unique_ptr<Recording> recording = record(s, s.fault, twin.get());
  ASSERT_FALSE(HasFailure());
  const Timeline timeline = timelineOf(*recording, twin.get());
  ASSERT_FALSE(HasFailure());
  // What the shard is there to show happened: several commits, and
  // transactions that spilled more than once.
  std::size_t commits = 0;
  std::size_t mostSegments = 0;
  std::size_t segments = 0;
  for (const FileChange& change : recording->io.changes()) {
    if (change.kind == Kind::COMMIT_LOCK) {
      segments = 0;
    } else if (change.kind == Kind::SYNC && change.path == JOURNAL) {
      mostSegments = std::max(mostSegments, ++segments);
    } else if (change.kind == Kind::COMMIT_UNLOCK) {
      ++commits;
    }
  }
  if ((s.driver == Driver::ROUNDS && s.keys > s.perCommit) ||
      (s.driver == Driver::G && s.keys > 256)) {
    ASSERT_GE(commits, 2u);
  }
  // A transaction from an empty index only appends: its first spill writes
  // a segment, the later ones none.
  if (s.table < ALL) {
    ASSERT_GE(mostSegments, s.base == Base::EMPTY || s.base == Base::ABSENT ? 2u : 3u)
        << "no transaction spilled twice";
  }
  const State& first = timeline.states.front();
  const State& end = timeline.states[timeline.last.back()];
  if (s.fault == Fault::NONE) {
    ASSERT_GT(end.check.keys, first.check.keys) << "the run stored nothing";
  } else {
    // A failed commit is undone at once, from the journal; a failed undo
    // leaves the journal to undo it at the next open.
    ASSERT_EQ(timeline.states.size() - 1, commitsOf(twin->io.changes()).size());
    if (s.fault != Fault::UNDO) {
      EXPECT_TRUE(recording->io.memory().file(INDEX) == end.bytes);
    }
  }
  const Tally tally = campaign(s, *recording, &timeline);
  report(s, *recording, tally);
  EXPECT_EQ(tally.faulty, 0u) << faultsOf(tally);
}

INSTANTIATE_TEST_SUITE_P(Transactions, PowerLoss, ::testing::ValuesIn(TRANSACTIONAL),
                         testing::CaseName());

// --- Journals changed by hand. ---

// What opening `image`, whose journal was changed by hand, left: either the
// open stops with 153 and both files are as they were, or the index is sound
// with every key of `kept`.
struct ByHand {
  std::string fault;  // empty when none
  bool refused = false;
};
ByHand judgeByHand(const Files& image, const State& kept) {
  MemoryFileIo io;
  for (const auto& [path, bytes] : image) {
    io.file(path) = bytes;
  }
  IndexFile file(io);
  if (const int code = openAsTheProgram(file); code != 0) {
    return {"the index does not open: error " + std::to_string(code)};
  }
  const int code = testing::errorOf([&] { prepareForWriting(file); });
  if (code == ERROR_JOURNAL_MISMATCH) {
    return {io.files() == image ? "" : "153, but the files were changed", true};
  }
  if (code != 0) {
    return {"the open stops with error " + std::to_string(code)};
  }
  try {
    const TreeCheck check = checkTree(file);
    if (!check.sound()) {
      return {"unsound after the open (" + figures(check) + ")"};
    }
    const std::uint64_t lost = missing(kept.chain, chainOf(file));
    return {lost == 0 ? "" : std::to_string(lost) + " keys of a commit that returned lost"};
  } catch (const RunError& error) {
    return {"the check stops with error " + std::to_string(error.code)};
  }
}

// The ways a hand may change `journal`: cut at each segment's first sector,
// one sector into it and half way through it; a bit flipped in each
// segment's head, in a sector of its body and in a body sector's salt.
std::vector<std::pair<std::string, Bytes>> changedByHand(const Bytes& journal,
                                                         std::mt19937_64& random) {
  std::vector<std::pair<std::string, Bytes>> changed;
  const std::vector<std::uint32_t> starts = testing::segmentStarts(journal);
  for (std::size_t k = 0; k < starts.size(); ++k) {
    const std::size_t from = starts[k] * JOURNAL_SECTOR;
    const std::size_t to = k + 1 < starts.size() ? starts[k + 1] * JOURNAL_SECTOR : journal.size();
    const std::string segment =
        "segment " + std::to_string(k) + " of " + std::to_string(starts.size()) + ": ";
    for (const std::size_t cut : {from, from + JOURNAL_SECTOR, (from + to) / 2}) {
      if (cut < journal.size()) {
        changed.emplace_back(segment + "cut at byte " + std::to_string(cut),
                             Bytes(journal.begin(), journal.begin() + static_cast<long>(cut)));
      }
    }
    const std::size_t body =
        from + JOURNAL_SECTOR *
                   (1 + random() % std::max<std::size_t>(1, (to - from) / JOURNAL_SECTOR - 1));
    for (const std::size_t at : {from + 8, body + random() % SECTOR_PAYLOAD, body + 497}) {
      if (at < journal.size()) {
        Bytes flipped = journal;
        flipped[at] ^= static_cast<std::uint8_t>(1u << (random() % 8));
        changed.emplace_back(segment + "a bit of byte " + std::to_string(at) + " flipped",
                             std::move(flipped));
      }
    }
  }
  return changed;
}

class PowerLossByHand : public ::testing::TestWithParam<Scenario> {};

// At moments of a commit whose journal has a whole segment, the files a kill
// leaves are opened with their journal changed by hand, and with the hot
// journal of the commit before: each must open sound with every key of every
// commit that returned, or stop with 153 and touch neither file.
TEST_P(PowerLossByHand, EveryJournalChangedByHandOpensSoundOrStops153) {
  const Scenario& s = GetParam();
  const std::unique_ptr<Recording> recording = record(s, Fault::NONE, nullptr);
  ASSERT_FALSE(HasFailure());
  const Timeline timeline = timelineOf(*recording, nullptr);
  const std::vector<FileChange>& changes = recording->io.changes();
  // The moments at which the journal is hot with a segment synced.
  std::vector<std::size_t> hot;
  std::vector<std::size_t> commitOf;
  std::size_t commits = 0;
  bool synced = false;
  for (std::size_t p = 1; p <= changes.size(); ++p) {
    const FileChange& change = changes[p - 1];
    if (change.kind == Kind::COMMIT_LOCK) {
      synced = false;
    } else if (change.kind == Kind::COMMIT_UNLOCK) {
      ++commits;
    } else if (change.kind == Kind::SYNC && change.path == JOURNAL) {
      synced = true;
    }
    if (synced && timeline.running[p]) {
      hot.push_back(p);
      commitOf.push_back(commits);
    }
  }
  ASSERT_FALSE(hot.empty());
  std::mt19937_64 random(mix(SEED, hashOf(s.name)));
  std::size_t opened = 0;
  std::size_t refused = 0;
  std::optional<Bytes> older;  // a hot journal of the commit before
  std::size_t olderCommit = 0;
  constexpr std::size_t MOMENTS = 12;
  for (std::size_t i = 0; i < hot.size(); i += std::max<std::size_t>(1, hot.size() / MOMENTS)) {
    const std::size_t p = hot[i];
    const Files left = cachedAt(recording->io.startFiles(), changes, p);
    const State& kept = timeline.states[timeline.last[p]];
    std::vector<std::pair<std::string, Bytes>> journals = changedByHand(left.at(JOURNAL), random);
    if (older && olderCommit < commitOf[i]) {
      journals.emplace_back("the hot journal of an earlier commit", *older);
    }
    for (auto& [what, journal] : journals) {
      Files image = left;
      image[JOURNAL] = std::move(journal);
      const ByHand verdict = judgeByHand(image, kept);
      ++opened;
      refused += verdict.refused ? 1 : 0;
      EXPECT_EQ(verdict.fault, "") << "moment " << p << " (after " << describe(changes[p - 1])
                                   << "), " << what << "; seed " << SEED;
    }
    if (!older || olderCommit < commitOf[i]) {
      older = left.at(JOURNAL);
      olderCommit = commitOf[i];
    }
  }
  std::cout << "[ by hand ] " << s.name << ": " << opened << " journals changed by hand at "
            << std::min(hot.size(), MOMENTS + 1) << " moments, " << refused
            << " refused with 153\n";
}

// The runs whose transactions spill, so that their journals have segments to
// cut and to flip.
std::vector<Scenario> spilling() {
  std::vector<Scenario> chosen;
  for (const Scenario& s : TRANSACTIONAL) {
    if (s.table < ALL && s.fault == Fault::NONE) {
      chosen.push_back(s);
    }
  }
  return chosen;
}

INSTANTIATE_TEST_SUITE_P(Transactions, PowerLossByHand, ::testing::ValuesIn(spilling()),
                         testing::CaseName());

class PowerLossWrittenThrough : public ::testing::TestWithParam<Scenario> {};

// Each shard runs G written through from clocks a second apart, each run
// with its own keys; `images` are drawn per run.
constexpr std::uint8_t WRITTEN_THROUGH_RUNS = 8;

TEST_P(PowerLossWrittenThrough, SomeImagesLoseKeysOrTheirTree) {
  const Scenario& s = GetParam();
  Tally all;
  bool split = false;
  for (std::uint8_t r = 0; r < WRITTEN_THROUGH_RUNS; ++r) {
    const std::unique_ptr<Recording> recording =
        record(s, Fault::NONE, nullptr, static_cast<std::uint8_t>(31 + r));
    ASSERT_FALSE(HasFailure());
    split = split ||
            recording->io.memory().file(INDEX).size() > recording->io.startFiles().at(INDEX).size();
    const Tally tally = campaign(s, *recording, nullptr, r);
    report(s, *recording, tally);
    all.distinct += tally.distinct;
    all.losing += tally.losing;
    all.unsound += tally.unsound;
  }
  ASSERT_TRUE(split) << "no insertion split a node: nothing could tear";
  EXPECT_GT(all.losing + all.unsound, 0u)
      << "the campaign found no fault in insertion written through; seed " << SEED;
}

INSTANTIATE_TEST_SUITE_P(BeforeTransactions, PowerLossWrittenThrough,
                         ::testing::ValuesIn(WRITTEN_THROUGH), testing::CaseName());

}  // namespace
}  // namespace patentes
