// The split kill campaign: one insertion that splits one, two or three levels,
// with and without growing the root, is killed before each of its writes
// (the appends, then the node that takes the pair or the new root, then each
// left half); recovery at open must then leave a sound tree that holds every
// key stored before, and the next insertion must work on it. Recovery is then
// killed before each of its own writes, and the open after that must set the
// file right all the same.
//
// Each tree is built with every node on the path full, so that the one
// insertion splits the levels chosen; the key is chosen so that on each level
// the path goes on through the left half or through the right half of the
// split, since the writes that are left undone differ between the two.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "index/insert.h"
#include "index/recovery.h"
#include "index/tree_check.h"
#include "tests/campaigns/campaign_support.h"
#include "tests/support/kill_switch_file_io.h"
#include "tests/support/tree_fixtures.h"

namespace patentes {
namespace {

using namespace testing;

constexpr std::uint32_t KEYS = MAX_KEYS;
constexpr std::uint32_t CHILDREN = KEYS + 1;  // of a full internal node

// The stored keys are the even plate keys; an odd one falls between two.
std::string storedKey(std::uint32_t i) {
  return plateKey(2 * i);
}

struct SplitShape {
  const char* what;
  std::uint32_t leaves;  // full leaves, under internal nodes filled evenly
  std::uint32_t
      splitLevels;  // levels that split, from the leaf up; the root among them when it grows
  std::uint32_t firstLeaf;  // where the path's leaf begins, before the sides move it
};

const SplitShape SHAPES[] = {
    {"a leaf root grows", 1, 1, 0},
    {"a leaf splits", 10, 1, 3},
    {"a leaf and the root split: the root grows", CHILDREN, 2, 0},
    {"a leaf and its parent split", 3 * CHILDREN, 2, CHILDREN},
    {"three levels split: the root grows", CHILDREN* CHILDREN, 3, 0},
    {"three levels split under a root with room", 2 * CHILDREN* CHILDREN, 3, CHILDREN* CHILDREN},
};

// The key that splits every level of `shape` up to splitLevels, going on at
// level l through the left half when bit l of `sides` is 0 and through the
// right half when it is 1.
std::string splittingKey(const SplitShape& shape, unsigned sides) {
  std::uint32_t leaf = shape.firstLeaf;
  std::uint32_t step = 1;
  for (std::uint32_t level = 1; level < shape.splitLevels; ++level) {
    leaf += step * ((sides >> level & 1u) != 0 ? 45 : 10);
    step *= CHILDREN;
  }
  const std::uint32_t slot = (sides & 1u) != 0 ? 45 : 10;
  return plateKey(2 * (leaf * KEYS + slot) + 1);
}

// Asserts that `index` is sound and holds the stored keys, and the key of the
// stopped insertion at most.
void expectSoundWithStoredKeys(KillableIndex& index, const std::vector<PlateKey>& stored,
                               const std::string& stopped, const std::string& where) {
  const TreeCheck check = checkTree(index.file);
  ASSERT_TRUE(check.sound()) << where << ": " << check.violations.front().message << " (record "
                             << check.violations.front().record << ")";
  std::vector<std::string> keys = chainKeys(index.file);
  ASSERT_EQ(keys.size(), check.keys) << where;
  if (keys.size() == stored.size() + 1) {
    std::erase(keys, stopped);
  }
  ASSERT_EQ(keys.size(), stored.size()) << where;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    ASSERT_EQ(keys[i], stored[i].text()) << where << ": key " << i;
  }
}

// Recovers a copy of `killed` with a kill before each of recovery's own
// writes in turn, then recovers it to the end.
void killRecoveryAtEachWrite(const MemoryFileIo::Bytes& killed, const std::vector<PlateKey>& stored,
                             const std::string& stopped, const std::string& where) {
  for (unsigned k = 1;; ++k) {
    KillableIndex index;
    index.bytes() = killed;
    index.io.killAtChange(k);
    bool died = false;
    try {
      recoverIndex(index.file);
    } catch (const Killed&) {
      died = true;
    }
    index.io.killAtChange(0);
    if (!died) {
      break;
    }
    const std::string at = where + ", recovery killed before its change " + std::to_string(k);
    ASSERT_EQ(recoverIndex(index.file), RecoveryResult::REPAIRED) << at;
    expectSoundWithStoredKeys(index, stored, stopped, at);
  }
}

TEST(SplitKillCampaign, AKillBeforeAnyWriteOfASplitIsSetRightAtTheNextOpen) {
  int points = 0;
  for (const SplitShape& shape : SHAPES) {
    const std::vector<Node> tree = buildTree(shape.leaves * KEYS, storedKey, MAX_KEYS, MAX_KEYS);
    const MemoryFileIo::Bytes base = recordBytes(tree);
    std::vector<PlateKey> stored;
    for (std::uint32_t i = 0; i < shape.leaves * KEYS; ++i) {
      stored.push_back(PlateKey::fromText(storedKey(i)));
    }
    for (unsigned sides = 0; sides < 1u << shape.splitLevels; ++sides) {
      const std::string key = splittingKey(shape, sides);
      KillableIndex whole;
      whole.bytes() = base;
      ASSERT_EQ(insertKey(key, 7, whole.file), INSERT_DONE);
      const unsigned writes = whole.io.changes();
      ASSERT_EQ(writes, 2 * shape.splitLevels + 1)
          << shape.what << ": the splits are not those meant";

      for (unsigned k = 1; k <= writes; ++k) {
        const std::string where = std::string(shape.what) + ", sides " + std::to_string(sides) +
                                  ", killed before write " + std::to_string(k);
        KillableIndex index;
        index.bytes() = base;
        index.io.killAtChange(k);
        EXPECT_THROW(insertKey(key, 7, index.file), Killed) << where;
        index.io.killAtChange(0);
        const MemoryFileIo::Bytes killed = index.bytes();
        ++points;

        const TreeCheck view = checkTree(index.file, TreeView::AS_RECOVERED);
        ASSERT_TRUE(view.sound()) << where << ": " << view.violations.front().message << " (record "
                                  << view.violations.front().record << ")";
        ASSERT_EQ(view.repairs(), k > 1) << where;
        ASSERT_EQ(recoverIndex(index.file),
                  k > 1 ? RecoveryResult::REPAIRED : RecoveryResult::SOUND)
            << where;
        expectSoundWithStoredKeys(index, stored, key, where);
        ASSERT_EQ(recoverIndex(index.file), RecoveryResult::SOUND) << where;

        ASSERT_EQ(insertKey(plateKey(2 * 5 + 1), 9, index.file), INSERT_DONE) << where;
        ASSERT_TRUE(checkTree(index.file).sound()) << where << ", then one more key";

        killRecoveryAtEachWrite(killed, stored, key, where);
      }
    }
  }
  EXPECT_EQ(points, 2 * 3 + 2 * 3 + 4 * 5 + 4 * 5 + 8 * 7 + 8 * 7);
}

}  // namespace
}  // namespace patentes
