// A split cut short between its writes, then split again: the kill campaign's
// finding, reduced to a three-record tree.
//
// When the writes of a leaf split stop after the parent has been rewritten
// (it names the new right leaf) but before the left leaf has been, the left
// leaf still holds all its old keys, the upper ones now also in the right leaf.
// Every key is still found. The next key that lands in that stale leaf finds
// it full; split again as it stands, it would pass up the separator that the
// parent already holds, and the keys of the leaves to its right would no
// longer be found.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "index/insert.h"
#include "runtime/run_error.h"
#include "tests/support/tree_fixtures.h"

namespace patentes {
namespace {

using namespace testing;

TEST(TornSplit, ALeafLeftStaleByAnUnfinishedSplitTakesTheNextKeyWithoutLosingAny) {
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

  ASSERT_EQ(insertKey(plateKey(25), 1, index.file), INSERT_DONE);
  for (const auto& key : stored) {
    EXPECT_GE(findKey(index.file, key), 0) << key << " after the next split";
  }
}

}  // namespace
}  // namespace patentes
