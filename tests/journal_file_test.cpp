// The journal as the index's own file, on the real file system: never
// followed through a link, never another file's, never more readable than the
// index, named from the index's resolved path, within NAME_MAX.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "index/index_file.h"
#include "index/insert.h"
#include "index/journal.h"
#include "index/recovery.h"
#include "runtime/run_error.h"
#include "tests/support/test_helpers.h"
#include "tests/support/tree_fixtures.h"

namespace patentes {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

class JournalIdentity : public testing::TempDirTest {
 protected:
  // An index of 3,000 keys at `name`, with the permission bits `mode`.
  fs::path makeIndex(const std::string& name, mode_t mode = 0644) {
    const fs::path index = path(name);
    testing::writeIndexFile(
        index, testing::buildTree(
                   3000, [](std::uint32_t i) { return testing::plateKey(2 * i); }, 40, 40));
    ::chmod(index.c_str(), mode);
    return index;
  }

  // Opens `index` as the program does for writing and commits a few keys.
  // Returns the run-time error it ended with, or 0.
  static int openAndCommit(const fs::path& index) {
    IndexFile file;
    file.bind(index.string());
    return testing::errorOf([&] {
      file.open();
      prepareForWriting(file);
      file.begin();
      for (std::uint32_t i = 0; i < 20; ++i) {
        (void)insertKey(testing::plateKey(2 * i + 1), 7, file);
      }
      file.commit();
      file.close();
    });
  }

  static mode_t modeOf(const fs::path& file) {
    struct stat info {};
    ::lstat(file.c_str(), &info);
    return info.st_mode & 07777;
  }
};

// A journal that is not the index's own stops the open with 153 before
// anything is written, and nothing is written through it: a link to a file
// (whose first bytes are zeros), a dangling link (whose target is never
// created), a second link to one file, a write bit that the index lacks, and
// (as root) another user's file.
TEST_F(JournalIdentity, AJournalThatIsNotTheIndexsOwnStops153AndIsNeverWritten) {
  const Bytes zeros(4096, 0);
  struct Case {
    const char* what;
    bool rootOnly;
    std::function<void(const fs::path& journal)> plant;
  };
  const fs::path target = path("target");
  const Case cases[] = {
      {"a link to a file of zeros", false,
       [&](const fs::path& journal) {
         testing::writeFileBytes(target, zeros);
         fs::create_symlink(target, journal);
       }},
      {"a dangling link", false,
       [&](const fs::path& journal) { fs::create_symlink(target, journal); }},
      {"a second link to a file", false,
       [&](const fs::path& journal) {
         testing::writeFileBytes(target, zeros);
         fs::create_hard_link(target, journal);
       }},
      {"a write bit that the index lacks", false,
       [&](const fs::path& journal) {
         testing::writeFileBytes(journal, Bytes(JOURNAL_SECTOR, 0));
         ::chmod(journal.c_str(), 0666);
       }},
      {"another user's file", true,
       [&](const fs::path& journal) {
         testing::writeFileBytes(journal, Bytes(JOURNAL_SECTOR, 0));
         ASSERT_EQ(::chown(journal.c_str(), 12345, 12345), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.rootOnly && ::geteuid() != 0) {
      continue;
    }
    fs::remove(target);
    const fs::path index = makeIndex("idx");
    const fs::path journal = journalPathFor(index.string());
    fs::remove(journal);
    c.plant(journal);
    const Bytes before = testing::readFileBytes(index);
    const bool targetThere = fs::exists(target);
    EXPECT_EQ(openAndCommit(index), ERROR_JOURNAL_MISMATCH);
    EXPECT_TRUE(testing::readFileBytes(index) == before);
    EXPECT_EQ(fs::exists(target), targetThere);
    if (targetThere) {
      EXPECT_TRUE(testing::readFileBytes(target) == zeros);
    }
    fs::remove(journal);
  }
}

// A new journal has the index's permission bits whatever the umask; one that
// grants more read than the index is narrowed before it is written.
TEST_F(JournalIdentity, TheJournalIsNoMoreReadableThanItsIndex) {
  for (const mode_t mode : {0600, 0640, 0644}) {
    SCOPED_TRACE(std::to_string(mode));
    const fs::path index = makeIndex("new.idx", mode);
    fs::remove(journalPathFor(index.string()));
    ASSERT_EQ(openAndCommit(index), 0);
    EXPECT_EQ(modeOf(journalPathFor(index.string())), mode);
  }
  const fs::path index = makeIndex("old.idx", 0600);
  const fs::path journal = journalPathFor(index.string());
  testing::writeFileBytes(journal, Bytes(JOURNAL_SECTOR, 0));
  ::chmod(journal.c_str(), 0644);
  ASSERT_EQ(openAndCommit(index), 0);
  EXPECT_EQ(modeOf(journal), 0600u);
}

// An index opened through a link keeps its journal beside its target, so
// that both names share one; a hot journal beside the link's name, as an
// earlier build left it, stops the open with 153.
TEST_F(JournalIdentity, ALinkAndItsTargetShareOneJournal) {
  const fs::path index = makeIndex("idx");
  const fs::path alias = path("alias");
  fs::create_symlink(index, alias);
  ASSERT_EQ(openAndCommit(alias), 0);
  EXPECT_TRUE(fs::exists(journalPathFor(index.string())));
  EXPECT_FALSE(fs::exists(journalPathFor(alias.string())));
  // A hot header beside the link.
  JournalHeaderBytes hot;
  encodeJournalHeader({JOURNAL_HOT, 77, 1, 1}, hot);
  Bytes bytes(JOURNAL_SECTOR, 0);
  std::copy(hot.begin(), hot.end(), bytes.begin());
  testing::writeFileBytes(journalPathFor(alias.string()), bytes);
  EXPECT_EQ(openAndCommit(alias), ERROR_JOURNAL_MISMATCH);
  EXPECT_EQ(openAndCommit(index), 0);
}

// A name whose journal's name would pass NAME_MAX (126 two-byte characters)
// is written all the same: its journal's name keeps the first 224 bytes of it,
// whole characters, and the hash of the whole name.
TEST_F(JournalIdentity, ALongNameKeepsItsJournalWithinNameMax) {
  std::string name;
  for (int i = 0; i < 126; ++i) {
    name += "\xc3\xb1";  // ñ
  }
  const fs::path index = makeIndex(name);
  ASSERT_EQ(openAndCommit(index), 0);
  const std::string journal = fs::path(journalPathFor(index.string())).filename().string();
  EXPECT_TRUE(fs::exists(journalPathFor(index.string())));
  EXPECT_LE(journal.size(), JOURNAL_NAME_MAX);
  EXPECT_EQ(journal.substr(0, 224), name.substr(0, 224));
  EXPECT_EQ(journal.size(), 224 + 1 + 16 + JOURNAL_SUFFIX.size());
  EXPECT_NE(journalPathFor(index.string() + "x"), journalPathFor(index.string()));
}

}  // namespace
}  // namespace patentes
