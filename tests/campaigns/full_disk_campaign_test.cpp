// The full-disk campaign: G runs under a file-size limit that falls among the
// appends of a split, and must stop with error 101 and leave the index byte
// for byte as it was before that insertion.
//
// The trees are built with every node on every path full, so the first key
// that G stores splits a leaf and every node above it, up to a new root: a
// two-level tree appends 3 records for it (the right leaf, the right half of
// the root, the copy of the old root) and a three-level tree 4. Keys that G
// draws and the tree already holds write nothing, so the file before the
// failing insertion is the file as built.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/campaigns/campaign_support.h"
#include "tests/support/tree_fixtures.h"

namespace patentes {
namespace {

using namespace testing;

struct FullTree {
  const char* what;
  std::uint32_t keys;     // MAX_KEYS * 57^(levels - 1): every node full
  std::uint32_t appends;  // records that the first insertion appends
};

TEST(FullDiskCampaign, ALimitAmongASplitsAppendsStopsWith101AndLeavesTheFileAsItWas) {
  const FullTree trees[] = {
      {"two levels", MAX_KEYS * 57, 3},
      {"three levels", MAX_KEYS * 57 * 57, 4},
  };
  const TempFolder folder("full-disk");
  const std::string dir = folder.path().string();
  const std::string path = dir + "/full.idx";
  // Keys spread over the whole key space, so drawn keys land in every leaf.
  const std::uint32_t space = 26u * 26u * 26u * 1000u;
  for (const auto& tree : trees) {
    const std::uint32_t step = space / tree.keys;
    const auto built = recordBytes(buildTree(
        tree.keys, [step](std::uint32_t i) { return plateKey(i * step); }, MAX_KEYS, MAX_KEYS));
    writeFileBytes(path, built);
    ASSERT_EQ(runVerifier(path).exitCode, 0) << tree.what;
    // Room for none of the appends up to all but the last one, with the
    // limit at a record boundary and inside a record.
    for (std::uint32_t room = 0; room < tree.appends; ++room) {
      for (const std::uint64_t partial : {0u, 200u, 511u}) {
        const std::uint64_t limit = built.size() + room * NODE_SIZE + partial;
        writeFileBytes(path, built);
        const RunOutcome run = runProgram(path + "\nG\n10\nT\n", limit);
        EXPECT_EQ(run.exitCode, 101) << tree.what << ", limit " << limit << "\n" << run.output;
        EXPECT_NE(run.output.find("Runtime error 101 at "), std::string::npos) << run.output;
        EXPECT_TRUE(readFileBytes(path) == built)
            << tree.what << ", room for " << room << " records and " << partial << " bytes";
      }
    }
    // With room for all of them the first insertion fits, and a later one
    // that needs a record meets the limit: the G is one commit, undone whole.
    writeFileBytes(path, built);
    const RunOutcome run =
        runProgram(path + "\nG\n10\nT\n", built.size() + tree.appends * NODE_SIZE);
    EXPECT_EQ(run.exitCode, 101) << tree.what << "\n" << run.output;
    EXPECT_TRUE(readFileBytes(path) == built) << tree.what;
    EXPECT_EQ(runVerifier(path).exitCode, 0) << tree.what << "\n" << runVerifier(path).output;
  }
}

// Runs `script` as `sh -c` in new user and mount namespaces, where mounting a
// tmpfs takes no privileges. Returns its exit code, or -1 when the namespaces
// cannot be made here.
int runInOwnMountNamespace(const std::string& script, const std::vector<std::string>& arguments) {
  ProgramOptions probe;
  probe.arguments = {"-rm", "true"};
  if (testing::runProgram("unshare", probe).exitCode != 0) {
    return -1;
  }
  ProgramOptions options;
  options.arguments = {"-rm", "sh", "-c", script, "sh"};
  options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
  const ProgramRun run = testing::runProgram("unshare", options);
  return run.signal == 0 ? run.exitCode : -1;
}

TEST(FullDiskCampaign, ATinyFileSystemFillingInASplitStopsWith101AndLeavesTheFileAsItWas) {
  // A full two-level tree of 58 records with 5 records that no node reaches
  // after it: 63 records, one short of 8 pages. On a file system of 8 pages
  // the split's first append fills the last page and its second finds no room.
  auto nodes = buildTree(
      MAX_KEYS * 57, [](std::uint32_t i) { return plateKey(i * 5); }, MAX_KEYS, MAX_KEYS);
  nodes.resize(nodes.size() + 5);
  const auto built = recordBytes(nodes);
  ASSERT_EQ(built.size(), 63u * NODE_SIZE);

  const TempFolder folder("tiny-fs");
  const std::string dir = folder.path().string();
  const std::string mountPoint = dir + "/fs";
  std::filesystem::create_directory(mountPoint);
  writeFileBytes(dir + "/built.idx", built);
  // In the namespace: mount, copy the index in, run G on it, copy it out.
  const std::string script =
      "mount -t tmpfs -o size=32k tmpfs \"$1\" && cp \"$2/built.idx\" \"$1/i.idx\" || exit 99; "
      "printf \"%s\\nG\\n10\\nT\\n\" \"$1/i.idx\" | \"$3\" > \"$2/run.out\" 2>&1; "
      "code=$?; cp \"$1/i.idx\" \"$2/after.idx\"; exit $code";
  const int code = runInOwnMountNamespace(script, {mountPoint, dir, PATENTES_BINARY});
  if (code == -1) {
    GTEST_SKIP() << "user and mount namespaces cannot be made here";
  }
  const auto run = readFileBytes(dir + "/run.out");
  EXPECT_EQ(code, 101) << std::string(run.begin(), run.end());
  EXPECT_TRUE(readFileBytes(dir + "/after.idx") == built);
}

}  // namespace
}  // namespace patentes
