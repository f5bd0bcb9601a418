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
// as many. The scenarios, their recorder, the timeline of a recording and the
// judges of one image are in power_loss_support.h; here are the campaign
// over a recording, the shards and the tests.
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
#include "tests/campaigns/power_loss_support.h"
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

using namespace power_loss;
using testing::CrashImages;
using testing::Writeback;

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

// True when the hot journal `journal` is of a transaction that began on an
// empty index.
bool beganEmpty(const Bytes& journal) {
  JournalHeader header;
  return decodeJournalHeader(journal.data(), journal.size(), header) == HeaderKind::HOT &&
         header.startRecords == 0;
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
    // Not one of a transaction from an empty index: its spills that only
    // append write no segment, so nothing tells its records from a later
    // commit's, and its undo empties the index (docs/format.md, J8).
    if (older && olderCommit < commitOf[i] && !beganEmpty(*older)) {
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
