// A split cut short between its writes, then met by the next insertion: the
// kill campaign's finding, reduced to a three-record tree.
//
// When the writes of a leaf split stop after the parent has been rewritten
// (it names the new right leaf) but before the left leaf has been, the left
// leaf still holds all its old keys, the upper ones now also in the right leaf.
// Every key is still found. Split again as it stands, that stale leaf would
// pass up the separator that the parent already holds, and the keys of the
// leaves to its right would no longer be found; so an insertion that meets it
// stops with 150 before writing, and recovery at open sets it right.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "index/insert.h"
#include "index/recovery.h"
#include "index/tree_check.h"
#include "runtime/run_error.h"
#include "tests/support/test_helpers.h"
#include "tests/support/tree_fixtures.h"

namespace patentes {
namespace {

using namespace testing;

TEST(TornSplit, AnInsertionRefusesAStaleLeafWithoutWritingAndRecoverySetsItRight) {
  std::vector<std::string> left;
  for (std::uint32_t i = 1; i <= MAX_KEYS; ++i) {
    left.push_back(plateKey(10 * i));
  }
  std::vector<std::string> right;
  for (std::uint32_t i = 0; i < 30; ++i) {
    right.push_back(plateKey(1000 + i));
  }
  MemoryIndex index;
  writeRecords(index, {internalNode(1, 1, {{plateKey(1000), 2}}), leafOf(left, 2), leafOf(right)});
  const std::vector<std::string> stored = chainKeys(index.file);

  // The split of leaf 1 appends its right half, rewrites the root, and then
  // rewrites leaf 1: that third write fails.
  index.io.failWrite(3);
  EXPECT_THROW(insertKey(plateKey(15), 1, index.file), RunError);
  index.io.failWrite(0);
  for (const auto& key : stored) {
    ASSERT_GE(findKey(index.file, key), 0) << key << " after the unfinished split";
  }

  const MemoryFileIo::Bytes torn = index.bytes();
  const unsigned writes = index.io.writes();
  EXPECT_EQ(errorOf([&] { insertKey(plateKey(25), 1, index.file); }), ERROR_CORRUPT_INDEX);
  EXPECT_EQ(index.io.writes(), writes);
  EXPECT_TRUE(index.bytes() == torn);
  // A key from the bound up goes to the right half, past the stale leaf.
  ASSERT_EQ(insertKey(plateKey(305), 1, index.file), INSERT_DONE);

  ASSERT_EQ(recoverIndex(index.file), RecoveryResult::REPAIRED);
  ASSERT_EQ(insertKey(plateKey(25), 1, index.file), INSERT_DONE);
  EXPECT_TRUE(checkTree(index.file).sound());
  for (const auto& key : stored) {
    EXPECT_GE(findKey(index.file, key), 0) << key << " after the next insertion";
  }
  EXPECT_GE(findKey(index.file, plateKey(305)), 0);
}

}  // namespace
}  // namespace patentes
