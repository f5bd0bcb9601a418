// patentes-volcar in process: the dump.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/tree_fixtures.h"
#include "tests/tools/tool_support.h"

namespace patentes {
namespace {

using testing::dumpOf;
using testing::firstSplit;
using testing::MemoryIndex;
using testing::plateKey;
using testing::writeRecords;

TEST(DumpAndLoad, TheDumpIsEveryKeyAndItsReferenceInKeyOrderAndNothingElse) {
  MemoryIndex index;
  // The lower keys sit in record 2 and the higher in record 1, so a dump in record order would
  // fail.
  writeRecords(index, firstSplit());
  std::string expected;
  for (std::uint32_t i = 0; i < 57; ++i) {
    // References restart at 1 in each leaf: key 28 expects 29, key 29 expects 29 - 28 = 1.
    expected += plateKey(i) + "\t" + std::to_string(i < 29 ? i + 1 : i - 28) + "\n";
  }
  EXPECT_EQ(dumpOf(index), expected);
}

}  // namespace
}  // namespace patentes
