// The kill campaign: the program is killed with SIGKILL at chosen writes while
// it adds keys to a large index. Every key that the index held before must
// still be found from record 0, and the verifier must find the file sound or
// holding an interrupted insertion. The next run's recovery at open must then
// leave a sound index, which the report counts right, that holds every one of
// those keys, and a run after it must add keys and lose none either.
//
// The kill points come from a seeded schedule: half of them fall before a
// write drawn from the whole run, the other half just before, or a few writes
// after, an append (the first write of a split), where an insertion is
// half-way.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <random>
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
constexpr int RUN_KEYS = 3000;
constexpr std::uint32_t SCHEDULE_SEED = 20261222;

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

bool isSound(const std::vector<std::uint8_t>& bytes) {
  return checkBytes(bytes).sound();
}

// The key count of the report in `output`, or -1 when it shows none.
long reportedKeys(const std::string& output) {
  const std::string label = "Cantidad de claves: ";
  const std::size_t at = output.rfind(label);
  return at == std::string::npos ? -1 : std::stol(output.substr(at + label.size()));
}

constexpr int VERIFIER_SOUND = 0;
constexpr int VERIFIER_INTERRUPTED = 3;

TEST(KillCampaign, EveryStoredKeySurvivesAKillAndTheRunAfterIt) {
  const TempFolder folder("kill");
  const std::string dir = folder.path().string();
  const std::string base = dir + "/base.idx";
  const std::string work = dir + "/work.idx";
  ASSERT_EQ(runProgram(generateScript(base, 50000)).exitCode, 0);
  const std::vector<std::uint8_t> baseBytes = readFileBytes(base);
  std::vector<std::string> baseKeys;
  {
    MemoryIndex index;
    index.bytes() = baseBytes;
    ASSERT_TRUE(checkTree(index.file).sound());
    baseKeys = chainKeys(index.file);
  }
  ASSERT_EQ(baseKeys.size(), 50000u);

  // One run to the end, to learn how many writes and appends a run makes.
  writeFileBytes(work, baseBytes);
  const KillTrace whole =
      runProgramAndKill(generateScript(work, RUN_KEYS), baseBytes.size(), {UINT32_MAX, 0});
  ASSERT_EQ(whole.outcome.exitCode, 0) << whole.outcome.output;
  ASSERT_GT(whole.appends, 50u);

  std::mt19937 schedule(SCHEDULE_SEED);
  // The runs draw their keys afresh, so they differ a little: the points stay
  // well inside what a run makes.
  std::uniform_int_distribution<std::uint32_t> anyWrite(0, whole.writes * 9 / 10);
  std::uniform_int_distribution<std::uint32_t> anAppend(1, whole.appends * 8 / 10);
  std::uniform_int_distribution<std::uint32_t> writesAfter(0, 4);
  int halfWay = 0;  // kills that left the file between an insertion's writes
  int kill = 0;
  for (int attempt = 0; attempt < 2 * KILLS && kill < KILLS; ++attempt) {
    const KillPoint at = attempt % 2 == 0 ? KillPoint{0, anyWrite(schedule)}
                                          : KillPoint{anAppend(schedule), writesAfter(schedule)};
    writeFileBytes(work, baseBytes);
    const KillTrace killed =
        runProgramAndKill(generateScript(work, RUN_KEYS), baseBytes.size(), at);
    if (killed.outcome.signal != SIGKILL) {
      // This run drew fewer appends and ended before the point.
      ASSERT_EQ(killed.outcome.exitCode, 0) << killed.outcome.output;
      continue;
    }
    ++kill;
    const auto afterKill = readFileBytes(work);
    ASSERT_EQ(afterKill.size() % NODE_SIZE, 0u) << "kill " << kill;
    ASSERT_EQ(lostKeys(afterKill, baseKeys), std::vector<std::string>{})
        << "kill " << kill << " at append " << at.append << " + " << at.write;
    halfWay += isSound(afterKill) ? 0 : 1;
    const RunOutcome verdict = runVerifier(work);
    ASSERT_TRUE(verdict.exitCode == VERIFIER_SOUND || verdict.exitCode == VERIFIER_INTERRUPTED)
        << "kill " << kill << ": " << verdict.output;

    // Opened again, the index is set right before the report counts it.
    const RunOutcome reopened = runProgram(work + "\nR\n\nT\n");
    ASSERT_EQ(reopened.exitCode, 0)
        << "the reopening after kill " << kill << ": " << reopened.output;
    ASSERT_EQ(runVerifier(work).exitCode, VERIFIER_SOUND) << "kill " << kill;
    const auto recovered = readFileBytes(work);
    const TreeCheck check = checkBytes(recovered);
    ASSERT_EQ(reportedKeys(reopened.output), static_cast<long>(check.keys)) << "kill " << kill;
    ASSERT_EQ(lostKeys(recovered, baseKeys), std::vector<std::string>{}) << "kill " << kill;

    const RunOutcome next = runProgram(generateScript(work, 1000));
    ASSERT_EQ(next.exitCode, 0) << "the run after kill " << kill << ": " << next.output;
    const auto afterNext = readFileBytes(work);
    ASSERT_EQ(lostKeys(afterNext, baseKeys), std::vector<std::string>{})
        << "the run after kill " << kill << " at append " << at.append << " + " << at.write;
    ASSERT_TRUE(isSound(afterNext)) << "the run after kill " << kill;
  }
  EXPECT_EQ(kill, KILLS);
  std::cout << kill << " kills, " << halfWay << " of them between the writes of an insertion\n";
  EXPECT_GT(halfWay, KILLS / 8) << "the schedule no longer reaches the insertions' writes";
}

}  // namespace
}  // namespace patentes
