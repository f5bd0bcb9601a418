// Building an empty index bottom up from ascending keys: a sound tree of full
// nodes, whatever the count, the last node of each level at its legal
// minimum at least; keys out of order or repeated change nothing; a tree that
// would pass the file's capacity is refused key by key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "index/bulk_load.h"
#include "index/insert.h"
#include "index/recovery.h"
#include "index/tree_check.h"
#include "tests/support/tree_fixtures.h"

namespace patentes {
namespace {

struct Built {
  TreeCheck check;
  std::vector<std::string> chain;
};

// Builds an index of `count` keys plateKey(3 i) bottom up, one commit.
Built bulkBuild(std::uint32_t count) {
  testing::MemoryIndex index;
  prepareForWriting(index.file);
  index.file.begin();
  BulkBuilder builder(index.file);
  for (std::uint32_t i = 0; i < count; ++i) {
    EXPECT_EQ(builder.add(PlateKey::fromText(testing::plateKey(3 * i)), static_cast<DataRef>(i)),
              BulkBuilder::Added::STORED);
  }
  EXPECT_EQ(builder.finish(), count);
  index.file.commit();
  return {checkTree(index.file), testing::chainKeys(index.file)};
}

TEST(BulkLoad, AscendingKeysBuildASoundTreeOfFullNodes) {
  // Around each boundary: one leaf, two, a short last leaf, a full root, a
  // second internal level with a short last node, three levels.
  const std::uint32_t counts[] = {
      1, 2, 56, 57, 83, 84, 112, 113, 3192, 3193, 3192 + 1, 56 * 58 + 27, 56 * 57 * 57 + 5, 100000};
  for (const std::uint32_t count : counts) {
    SCOPED_TRACE(std::to_string(count) + " keys");
    const Built built = bulkBuild(count);
    ASSERT_TRUE(built.check.sound()) << built.check.violations.front().message;
    EXPECT_EQ(built.check.keys, count);
    ASSERT_EQ(built.chain.size(), count);
    for (std::uint32_t i = 0; i < count; i += 997) {
      EXPECT_EQ(built.chain[i], testing::plateKey(3 * i));
    }
    // Full leaves: the records are the leaves that count/56 needs and the
    // levels over them, nothing more.
    const auto leaves = static_cast<std::uint32_t>((count + MAX_KEYS - 1) / MAX_KEYS);
    EXPECT_EQ(built.check.leaves, leaves);
    EXPECT_LE(built.check.records, leaves + leaves / 56 + 3);
  }
}

TEST(BulkLoad, AKeyOutOfOrderOrRepeatedChangesNothing) {
  testing::MemoryIndex index;
  prepareForWriting(index.file);
  index.file.begin();
  BulkBuilder builder(index.file);
  for (std::uint32_t i = 0; i < 100; ++i) {
    ASSERT_EQ(builder.add(PlateKey::fromText(testing::plateKey(10 * i)), 1),
              BulkBuilder::Added::STORED);
  }
  EXPECT_EQ(builder.add(PlateKey::fromText(testing::plateKey(990)), 2),
            BulkBuilder::Added::DUPLICATE);
  EXPECT_EQ(builder.add(PlateKey::fromText(testing::plateKey(5)), 2),
            BulkBuilder::Added::OUT_OF_ORDER);
  EXPECT_EQ(builder.finish(), 100u);
  index.file.commit();
  const TreeCheck check = checkTree(index.file);
  EXPECT_TRUE(check.sound());
  EXPECT_EQ(check.keys, 100u);
  EXPECT_EQ(testing::findKey(index.file, testing::plateKey(990)), 1);
  index.file.begin();
  EXPECT_EQ(insertKey(testing::plateKey(5), 2, index.file), INSERT_DONE);
  index.file.commit();
  EXPECT_TRUE(checkTree(index.file).sound());
}

// The largest tree of full leaves fits 65,536 records exactly or nearly; the
// key that would open one leaf too many is refused, and the tree is sound.
TEST(BulkLoad, TheFileCapacityRefusesTheKeyThatWouldPassIt) {
  testing::MemoryIndex index;
  prepareForWriting(index.file);
  index.file.begin();
  BulkBuilder builder(index.file);
  std::uint32_t stored = 0;
  while (builder.add(PlateKey::fromText(testing::plateKey(stored)), 3) ==
         BulkBuilder::Added::STORED) {
    ++stored;
  }
  EXPECT_EQ(builder.add(PlateKey::fromText(testing::plateKey(stored + 1)), 3),
            BulkBuilder::Added::FULL);
  EXPECT_EQ(builder.finish(), stored);
  index.file.commit();
  const TreeCheck check = checkTree(index.file);
  ASSERT_TRUE(check.sound());
  EXPECT_EQ(check.keys, stored);
  EXPECT_LE(check.records, MAX_RECORDS);
  EXPECT_GT(check.records, MAX_RECORDS - 60);
  EXPECT_GT(stored, 2'485'939u);  // a dump of a full index built by random G fits
}

}  // namespace
}  // namespace patentes
