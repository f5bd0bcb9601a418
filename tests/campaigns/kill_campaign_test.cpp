// The kill campaign: the program is killed with SIGKILL at chosen writes while
// it adds keys to a large index, one commit through the journal. After each
// kill the verifier finds the index as its last commit left it, or holding an
// unfinished commit; one open then leaves exactly one of the two indexes that
// the commit separates: the one before it, byte for byte, or the one after it,
// sound, with every key of before and the run's keys. The report counts it
// right, and a run after it adds keys and loses none either.
//
// The kill points come from a seeded schedule over every write of the run:
// the journal's, the index's runs of records, and the journal's mark of done.
// The campaign runs in shards, each its own test with its own slice of the
// kills and its own seed, from which come its kill points and the time of day
// of every run of the program, and so every key that G draws. A shard prints
// its seed, and PATENTES_TEST_SEED given the same seed replays it; when it
// fails it keeps the files that the kill left under the build folder.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "index/descent.h"
#include "index/tree_check.h"
#include "tests/campaigns/campaign_support.h"
#include "tests/support/tree_fixtures.h"

namespace patentes {
namespace {

using namespace testing;

constexpr int KILLS = 300;
constexpr int SHARDS = 10;
constexpr int SHARD_KILLS = KILLS / SHARDS;
constexpr int RUN_KEYS = 3000;

std::string generateScript(const std::string& path, int keys) {
  return path + "\nG\n" + std::to_string(keys) + "\nT\n";
}

// The records of an index file held in its bytes, for searchFromRoot: the
// same search as findKey, without a file read per node.
class RecordBytes {
 public:
  explicit RecordBytes(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}

  std::uint32_t size() const { return static_cast<std::uint32_t>(bytes_.size() / NODE_SIZE); }
  void readRecordAt(std::uint32_t record, NodeRecord& out) const {
    std::copy_n(bytes_.begin() + static_cast<long>(std::size_t{record} * NODE_SIZE), NODE_SIZE,
                out.begin());
  }

 private:
  const std::vector<std::uint8_t>& bytes_;
};

// The keys of `keys` that a search from record 0 of `bytes` does not find.
std::vector<std::string> lostKeys(const std::vector<std::uint8_t>& bytes,
                                  const std::vector<std::string>& keys) {
  const RecordBytes records(bytes);
  std::vector<std::string> lost;
  for (const auto& key : keys) {
    if (!searchFromRoot(records, PlateKey::fromText(key)).found()) {
      lost.push_back(key);
    }
  }
  return lost;
}

TreeCheck checkBytes(const std::vector<std::uint8_t>& bytes) {
  MemoryIndex index;
  index.bytes() = bytes;
  return checkTree(index.file);
}

// The key count of the report in `output`, or -1 when it shows none.
long reportedKeys(const std::string& output) {
  const std::string label = "Cantidad de claves: ";
  const std::size_t at = output.rfind(label);
  return at == std::string::npos ? -1 : std::stol(output.substr(at + label.size()));
}

constexpr int VERIFIER_SOUND = 0;
constexpr int VERIFIER_PENDING = 4;

// How to run the current test again with `seed`.
std::string replayHint(std::uint64_t seed) {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::ostringstream hint;
  hint << "seed " << seed << ": PATENTES_TEST_SEED=" << seed
       << " campaign_tests --gtest_filter=" << test->test_suite_name() << "." << test->name()
       << " replays this shard";
  return hint.str();
}

// The files that a kill left: when the test fails while this lives, it
// writes them to a folder of their own under the build folder, named for the
// shard, its seed and the kill, and says where.
class KeptOnFailure {
 public:
  KeptOnFailure(int shard, std::uint64_t seed, int kill, const std::string& index,
                const std::vector<std::uint8_t>& base)
      : shard_(shard),
        seed_(seed),
        kill_(kill),
        index_(readFileBytes(index)),
        journal_(readFileBytes(index + "-diario")),
        base_(base),
        failedBefore_(::testing::Test::HasFailure()) {}
  ~KeptOnFailure() {
    if (failedBefore_ || !::testing::Test::HasFailure()) {
      return;
    }
    const std::filesystem::path folder = std::filesystem::path(PATENTES_KEPT_FILES) /
                                         ("KillCampaign-Shard" + std::to_string(shard_) + "-seed-" +
                                          std::to_string(seed_) + "-kill-" + std::to_string(kill_));
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    writeFileBytes(folder / "killed.idx", index_);
    writeFileBytes(folder / "killed.idx-diario", journal_);
    writeFileBytes(folder / "base.idx", base_);
    std::cout << "The index and its journal as kill " << kill_ << " left them are kept in "
              << (folder / "killed.idx") << " and killed.idx-diario beside it, the index "
              << "before the run in base.idx\n";
  }
  KeptOnFailure(const KeptOnFailure&) = delete;
  KeptOnFailure& operator=(const KeptOnFailure&) = delete;

 private:
  int shard_;
  std::uint64_t seed_;
  int kill_;
  std::vector<std::uint8_t> index_;
  std::vector<std::uint8_t> journal_;
  const std::vector<std::uint8_t>& base_;
  bool failedBefore_;
};

// Two runs of G given the same time of day draw the same keys, and a run a
// hundredth of a second later others, whatever the system's clock says: the
// shards' runs repeat from their seed.
TEST(RunClock, GDrawsTheSameKeysAtTheSameTimeOfDay) {
  const TempFolder folder("run-clock");
  const RunClock at{4321987};
  const RunClock later{at.hundredths + 1};
  std::vector<std::vector<std::uint8_t>> indexes;
  for (const RunClock clock : {at, later, at}) {
    const std::string path = folder.file("i" + std::to_string(indexes.size()) + ".idx");
    ASSERT_EQ(runProgram(generateScript(path, 100), clock).exitCode, 0);
    indexes.push_back(readFileBytes(path));
  }
  EXPECT_TRUE(indexes[0] == indexes[2]) << "two runs at the same time drew different keys";
  EXPECT_TRUE(indexes[0] != indexes[1]) << "runs at different times drew the same keys";
}

class KillCampaign : public ::testing::TestWithParam<int> {};

TEST_P(KillCampaign, EveryCommittedKeySurvivesAKillAndTheRunAfterIt) {
  const std::uint64_t seed = campaignSeed();
  std::cout << replayHint(seed) << std::endl;
  SCOPED_TRACE(replayHint(seed));
  std::seed_seq shardSeed{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32),
                          static_cast<std::uint32_t>(GetParam())};
  std::mt19937_64 schedule(shardSeed);

  const TempFolder folder("kill");
  const std::string dir = folder.path().string();
  const std::string base = dir + "/base.idx";
  const std::string work = dir + "/work.idx";
  const RunOutcome grown = runProgram(generateScript(base, 50000), drawClock(schedule));
  ASSERT_EQ(grown.exitCode, 0) << grown.output;
  const std::vector<std::uint8_t> baseBytes = readFileBytes(base);
  std::vector<std::string> baseKeys;
  {
    MemoryIndex index;
    index.bytes() = baseBytes;
    ASSERT_TRUE(checkTree(index.file).sound());
    baseKeys = chainKeys(index.file);
  }
  ASSERT_EQ(baseKeys.size(), 50000u);
  // The work index's journal, done, as the base run left its own.
  const std::vector<std::uint8_t> doneJournal = readFileBytes(base + "-diario");

  // One run to the end, to learn how many writes a run makes.
  writeFileBytes(work, baseBytes);
  writeFileBytes(work + "-diario", doneJournal);
  const KillTrace whole =
      runProgramAndKill(generateScript(work, RUN_KEYS), RUN_TO_END, drawClock(schedule));
  ASSERT_EQ(whole.outcome.exitCode, 0) << whole.outcome.output;
  ASSERT_GT(whole.writes, 10u);

  // Each run draws its keys at a time of its own, so the runs differ a
  // little: the points stay inside what a run makes.
  std::uniform_int_distribution<std::uint32_t> anyWrite(0, whole.writes - 1);
  int pending = 0;  // kills that left an unfinished commit
  int done = 0;     // kills after the commit was on the disk
  int kill = 0;
  for (int attempt = 0; attempt < 2 * SHARD_KILLS && kill < SHARD_KILLS; ++attempt) {
    const KillPoint at{anyWrite(schedule)};
    writeFileBytes(work, baseBytes);
    writeFileBytes(work + "-diario", doneJournal);
    const KillTrace killed =
        runProgramAndKill(generateScript(work, RUN_KEYS), at, drawClock(schedule));
    if (killed.outcome.signal != SIGKILL || killed.outcome.timedOut) {
      // This run made fewer writes and ended before the point.
      ASSERT_EQ(killed.outcome.exitCode, 0) << killed.outcome.output;
      continue;
    }
    ++kill;
    const KeptOnFailure kept(GetParam(), seed, kill, work, baseBytes);
    const RunOutcome verdict = runVerifier(work);
    ASSERT_TRUE(verdict.exitCode == VERIFIER_SOUND || verdict.exitCode == VERIFIER_PENDING)
        << "kill " << kill << " at write " << at.write << ": " << verdict.output;
    pending += verdict.exitCode == VERIFIER_PENDING ? 1 : 0;

    // Opened again, the commit is rolled back or found made before the
    // report counts the index.
    const RunOutcome reopened = runProgram(work + "\nR\n\nT\n");
    ASSERT_EQ(reopened.exitCode, 0)
        << "the reopening after kill " << kill << ": " << reopened.output;
    ASSERT_EQ(runVerifier(work).exitCode, VERIFIER_SOUND) << "kill " << kill;
    const auto recovered = readFileBytes(work);
    const TreeCheck check = checkBytes(recovered);
    ASSERT_EQ(reportedKeys(reopened.output), static_cast<long>(check.keys)) << "kill " << kill;
    if (recovered != baseBytes) {
      ASSERT_EQ(check.keys, baseKeys.size() + RUN_KEYS) << "kill " << kill;
      ASSERT_EQ(lostKeys(recovered, baseKeys), std::vector<std::string>{}) << "kill " << kill;
      ++done;
    }

    const RunOutcome next = runProgram(generateScript(work, 1000), drawClock(schedule));
    ASSERT_EQ(next.exitCode, 0) << "the run after kill " << kill << ": " << next.output;
    const auto afterNext = readFileBytes(work);
    ASSERT_EQ(lostKeys(afterNext, baseKeys), std::vector<std::string>{})
        << "the run after kill " << kill << " at write " << at.write;
    const TreeCheck nextCheck = checkBytes(afterNext);
    ASSERT_TRUE(nextCheck.sound()) << "the run after kill " << kill;
    ASSERT_EQ(nextCheck.keys, check.keys + 1000) << "the run after kill " << kill;
  }
  EXPECT_EQ(kill, SHARD_KILLS);
  std::cout << kill << " kills: " << pending << " left an unfinished commit, " << done
            << " came after the commit was on the disk\n";
  EXPECT_GT(pending, SHARD_KILLS / 2) << "the schedule no longer reaches the commit's writes";
}

INSTANTIATE_TEST_SUITE_P(Shards, KillCampaign, ::testing::Range(0, SHARDS),
                         [](const ::testing::TestParamInfo<int>& shard) {
                           return "Shard" + std::to_string(shard.param);
                         });

}  // namespace
}  // namespace patentes
