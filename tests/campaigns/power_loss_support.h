// The power-loss campaign's runs and judges (power_loss_campaign_test.cpp):
// the scenarios it records (G, the loader and rounds of transactions, with a
// write or a sync made to fail), the recorder that runs one over a
// RecordingFileIo, the timeline of what each moment of a recording may leave
// (the index of the last commit that returned and of the one under way), and
// the judges of one disk image: opened as the program opens an index, it must
// be one of those, sound, with every key of every commit that returned; and
// for a journal changed by hand, sound with every such key or refused with
// 153, both files untouched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "index/index_file.h"
#include "index/recovery.h"
#include "index/transaction.h"
#include "index/tree_check.h"
#include "tests/support/memory_file_io.h"
#include "tests/support/recording_file_io.h"

namespace patentes::power_loss {

using testing::FileChange;
using testing::MemoryFileIo;
using testing::RecordingFileIo;
using Bytes = MemoryFileIo::Bytes;
using Files = RecordingFileIo::Files;
using Kind = FileChange::Kind;

// The index's name in every run, and its journal's.
extern const std::string INDEX;
extern const std::string JOURNAL;

// The seed of every image drawn (PATENTES_TEST_SEED, to draw others) and how
// many times as many images to draw (PATENTES_TEST_IMAGES).
extern const std::uint64_t SEED;
extern const std::uint64_t IMAGE_FACTOR;

// Mixes `value` into the hash `h`; the hash of a text, of a set of files.
std::uint64_t mix(std::uint64_t h, std::uint64_t value);
std::uint64_t hashOf(std::string_view text);
std::uint64_t hashOf(const Files& files);

// --- The indexes that the runs start from. ---

enum class Base : std::uint8_t {
  ABSENT,  // no index file yet
  EMPTY,   // an empty index, with its journal, as the menu creates it
  GROWN,   // grown by the program's G: leaves of every fill, some full
  FULL,    // built with every leaf full, so that each new key splits one
};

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

// Opens the index as the program does: the existing file, or else a new one.
int openAsTheProgram(IndexFile& file);

// A recorded run of `s`.
struct Recording {
  RecordingFileIo io;
  bool failed = false;
};

// Records `s` with `fault` armed at the change of the last commit that
// `twin` (the run without it) names; `twin` is null for NONE. G draws its
// keys from a clock at `second` (the base was grown at another).
std::unique_ptr<Recording> record(const Scenario& s, Fault fault, const Recording* twin,
                                  std::uint8_t second = 31);

// --- What each moment of a run may leave. ---

// The keys of the leaf chain, in chain order (LeafWalk, which throws as it
// does).
std::vector<std::uint64_t> chainOf(IndexFile& file);

// An index that a moment may leave, with its figures as a sound tree.
struct State {
  Bytes bytes;
  TreeCheck check;
  std::vector<std::uint64_t> chain;
};

State stateOf(const Bytes& bytes);

// For every moment of a recording: the index of the last commit that
// returned, and the one that the commit under way was to leave.
struct Timeline {
  std::vector<State> states;  // [0]: the index at the start
  std::vector<std::size_t> last;
  std::vector<std::optional<std::size_t>> running;
};

// The indexes that each commit left when it let the commit lock go.
std::vector<Bytes> commitsOf(const std::vector<FileChange>& changes);

// The timeline of `recording`; when its last commit failed, that commit
// leaves the index before it, and what it was to leave is the twin's.
Timeline timelineOf(const Recording& recording, const Recording* twin);

// --- One image. ---

std::string figures(const TreeCheck& check);

// The keys of `kept` that `chain` lacks (both ascending).
std::uint64_t missing(const std::vector<std::uint64_t>& kept,
                      const std::vector<std::uint64_t>& chain);

// What opening one image found wrong: empty when nothing.
struct Verdict {
  std::string fault;
  std::uint64_t lostKeys = 0;  // keys of the start or of a commit that returned
  bool unsound = false;
  bool settled = false;  // the open settled a hot journal: it wrote
};

// Opens `image` as the program does and judges what the open leaves. With a
// timeline, it must be the index of `last` or of `running`; without one (a
// run written through) it must be sound and keep every key of `kept`.
Verdict judge(Files image, const State& kept, const State* running, bool transactional);

// The files as the first `made` changes of a recording from `start` leave
// them in the system's cache: what the next open finds after a kill.
Files cachedAt(const Files& start, const std::vector<FileChange>& changes, std::size_t made);

// A power loss while an open settles what a kill or an earlier power loss
// left. The disk holds `start` and, uncertain, the changes `before` made
// since; the open runs over what the system's cache shows then, and is
// recorded after them. At moments of the open the images that the disk may
// hold must open as the last commit's or the running one's. Returns the first
// fault, or an empty verdict; `images` counts the images judged.
Verdict judgeAPowerLossDuringTheOpen(const Files& start, const std::vector<FileChange>& before,
                                     const State& kept, const State* running,
                                     std::mt19937_64& random, std::size_t& images);

// What opening `image`, whose journal was changed by hand, left: either the
// open stops with 153 and both files are as they were, or the index is sound
// with every key of `kept`.
struct ByHand {
  std::string fault;  // empty when none
  bool refused = false;
};
ByHand judgeByHand(const Files& image, const State& kept);

}  // namespace patentes::power_loss
