#include "tests/campaigns/power_loss_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>

#include "app/menu.h"
#include "index/descent.h"
#include "index/insert.h"
#include "index/journal.h"
#include "index/node.h"
#include "index/plate_key.h"
#include "operations/generate.h"
#include "runtime/run_error.h"
#include "tests/support/crash_images.h"
#include "tests/support/program_fixtures.h"
#include "tests/support/test_helpers.h"
#include "tests/support/tree_fixtures.h"
#include "tools/cargar.h"

namespace patentes::power_loss {

using testing::CrashImages;
using testing::Writeback;

const std::string INDEX = "index";
const std::string JOURNAL = journalPathFor(INDEX);

namespace {

std::uint64_t fromEnvironment(const char* name, std::uint64_t otherwise) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : otherwise;
}

}  // namespace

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

namespace {

struct StartFiles {
  Bytes index;
  Bytes journal;
};

}  // namespace

namespace {

// Half the plate keys: a FULL index holds keys of even number only, spread
// over all of them as G's are, and the new keys of the rounds and the loader
// are of odd number.
constexpr std::uint64_t HALF_THE_KEYS = 8788000;

}  // namespace

namespace {

// The `i`-th of `n` numbers spread evenly below HALF_THE_KEYS.
std::uint32_t spread(std::uint32_t i, std::uint32_t n) {
  return static_cast<std::uint32_t>(std::uint64_t{i} * HALF_THE_KEYS / n);
}

}  // namespace

namespace {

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

}  // namespace

// --- The runs. ---

namespace {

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

}  // namespace

namespace {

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

}  // namespace

// Opens the index as the program does: the existing file, or else a new one.
int openAsTheProgram(IndexFile& file) {
  file.bind(INDEX);
  const int code = file.tryOpen();
  return code == ERROR_FILE_NOT_FOUND ? file.tryOpenOrCreate() : code;
}

namespace {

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

}  // namespace

namespace {

// What a write that comes back short stores of `change`: the part of its
// first half that ends on a sector boundary, as a full disk or a file-size
// limit cut it (the system stores whole sectors, whole pages even).
std::size_t shortWrite(const FileChange& change) {
  const std::uint64_t end =
      (change.offset + change.bytes.size() / 2) / testing::SECTOR_SIZE * testing::SECTOR_SIZE;
  return end > change.offset ? static_cast<std::size_t>(end - change.offset) : 0;
}

}  // namespace

// Records `s` with `fault` armed at the change of the last commit that
// `twin` (the run without it) names; `twin` is null for NONE. G draws its
// keys from a clock at `second` (the base was grown at another).
std::unique_ptr<Recording> record(const Scenario& s, Fault fault, const Recording* twin,
                                  std::uint8_t second) {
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

namespace {

// A key as a number that orders as the key does.
std::uint64_t codeOf(const PlateKey& key) {
  std::uint64_t code = 0;
  const std::string_view text = key.text();
  for (std::size_t i = 0; i < PLATE_KEY_LENGTH; ++i) {
    code = code << 8 | (i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0u);
  }
  return code << 8 | text.size();
}

}  // namespace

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

State stateOf(const Bytes& bytes) {
  testing::MemoryIndex index;
  index.bytes() = bytes;
  index.file.refreshLength();
  State state{bytes, checkTree(index.file), chainOf(index.file)};
  EXPECT_TRUE(state.check.sound()) << "an index to compare with is not sound";
  return state;
}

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

namespace {

// The text of a key that codeOf gave.
std::string textOf(std::uint64_t code) {
  std::string text(code & 0xFF, ' ');
  for (std::size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<char>(code >> (8 * (PLATE_KEY_LENGTH - i)) & 0xFF);
  }
  return text;
}

}  // namespace

namespace {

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

}  // namespace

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

}  // namespace patentes::power_loss
