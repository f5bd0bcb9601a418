// The capacity campaign: G fills an index to its 65,536th record, then stops
// with its message; no record is overwritten and the index stays sound.
//
// The index is built directly, close to capacity: 64,000 leaves of 55 keys
// under internal nodes of 50 separators, 65,281 records. G's keys then fill
// leaves and split them until a split needs record 65,536.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "tests/campaigns/campaign_support.h"
#include "tests/support/tree_fixtures.h"

namespace patentes {
namespace {

using namespace testing;

constexpr std::uint32_t LEAVES = 64000;
constexpr std::uint32_t LEAF_FILL = 55;
constexpr std::uint32_t BUILT_KEYS = LEAVES * LEAF_FILL;
constexpr std::uint32_t KEY_STEP = 4;  // BUILT_KEYS * 4 stays below the 17,576,000 plate keys

constexpr const char* FULL_MESSAGE = "El índice está lleno: no admite más nodos.";
constexpr const char* ADDED_LABEL = "Patentes incorporadas: ";

std::string builtKey(std::uint32_t i) {
  return plateKey(i * KEY_STEP);
}

// The number after `label` in `output`, or -1.
long numberAfter(const std::string& output, const std::string& label) {
  const auto at = output.find(label);
  return at == std::string::npos ? -1 : std::stol(output.substr(at + label.size()));
}

// True when the leaf chain of `bytes`, from the leftmost leaf, holds every
// key that the index was built with.
bool chainHoldsEveryBuiltKey(const std::vector<std::uint8_t>& bytes) {
  MemoryIndex index;
  index.bytes() = bytes;
  std::uint32_t next = 0;
  for (const std::string& key : chainKeys(index.file)) {
    if (next < BUILT_KEYS && key == builtKey(next)) {
      ++next;
    }
  }
  return next == BUILT_KEYS;
}

TEST(CapacityCampaign, GFillsTheFileToCapacityThenStopsWithItsMessageAndTheIndexStaysSound) {
  const TempFolder folder("capacity");
  const std::string dir = folder.path().string();
  const std::string path = dir + "/full.idx";
  const auto built = recordBytes(buildTree(BUILT_KEYS, builtKey, LEAF_FILL, 50));
  ASSERT_LT(built.size(), std::size_t{MAX_RECORDS} * NODE_SIZE);
  writeFileBytes(path, built);
  ASSERT_EQ(runVerifier(path).exitCode, 0);

  const std::string script = path + "\nG\n100000\n\nT\n";  // Enter after the message
  const RunOutcome filling = runProgram(script);
  ASSERT_EQ(filling.exitCode, 0) << filling.output;
  EXPECT_NE(filling.output.find(FULL_MESSAGE), std::string::npos) << filling.output;
  const long added = numberAfter(filling.output, ADDED_LABEL);
  EXPECT_GT(added, 0) << filling.output;
  std::cout << "G stored " << added << " keys before the file was full\n";
  EXPECT_EQ(std::filesystem::file_size(path), std::uintmax_t{MAX_RECORDS} * NODE_SIZE);
  const RunOutcome verdict = runVerifier(path);
  EXPECT_EQ(verdict.exitCode, 0) << verdict.output.substr(0, 2000);
  EXPECT_NE(verdict.output.find("65536 registros, 4 niveles"), std::string::npos)
      << verdict.output.substr(0, 2000);
  EXPECT_EQ(numberAfter(verdict.output, "hojas, "), BUILT_KEYS + added) << verdict.output;
  const auto filled = readFileBytes(path);
  EXPECT_TRUE(chainHoldsEveryBuiltKey(filled));

  // A full file: G stops again, and only where a node has room does it store
  // a key.
  const RunOutcome again = runProgram(script);
  ASSERT_EQ(again.exitCode, 0) << again.output;
  EXPECT_NE(again.output.find(FULL_MESSAGE), std::string::npos) << again.output;
  EXPECT_EQ(std::filesystem::file_size(path), std::uintmax_t{MAX_RECORDS} * NODE_SIZE);
  EXPECT_EQ(runVerifier(path).exitCode, 0);
  EXPECT_TRUE(chainHoldsEveryBuiltKey(readFileBytes(path)));
}

}  // namespace
}  // namespace patentes
