// What the explorer shows when another run commits: each new snapshot keeps
// the node shown, or the nearest on its path, and says what changed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/explorer_fixtures.h"
#include "tests/support/tree_fixtures.h"
#include "tools/explorer/explorer.h"

namespace patentes {
namespace {

using testing::MemoryIndex;
using testing::screenRows;
using testing::showChecked;

std::shared_ptr<const Snapshot> snapshotOfFile(MemoryIndex& index) {
  auto snapshot = std::make_shared<Snapshot>();
  const auto& bytes = index.bytes();
  // Division drops an incomplete record at the end, while fileBytes below keeps the full length.
  // The index must hold at least one whole record, since front() needs one.
  snapshot->records.resize(bytes.size() / NODE_SIZE);
  // The bytes are copied, so a snapshot stays as it was while the test goes on inserting into the
  // same index.
  std::copy(bytes.begin(), bytes.begin() + static_cast<long>(snapshot->records.size() * NODE_SIZE),
            snapshot->records.front().begin());
  snapshot->fileBytes = bytes.size();
  return snapshot;
}

std::uint32_t rewrittenRecords(const Snapshot& before, const Snapshot& after) {
  std::uint32_t rewritten = 0;
  // Compares only the records that both snapshots have; those added at the end are counted as new,
  // not as rewritten.
  for (std::uint32_t i = 0; i < std::min(before.size(), after.size()); ++i) {
    rewritten += before.records[i] != after.records[i] ? 1 : 0;
  }
  return rewritten;
}

TEST(ExplorerLive, ACommitKeepsTheNodeShownAndSaysWhatChanged) {
  MemoryIndex index;
  testing::insertAll(index.file, testing::plateKeys(0, 2000, 3));
  const auto before = snapshotOfFile(index);
  Explorer explorer("index");
  showChecked(explorer, before);
  while (NodeView(explorer.bytes()).level() > 0) {
    // END selects the last slot and ENTER follows it, so the loop goes down the right edge of the
    // tree.
    explorer.press(ExplorerKey::END);
    explorer.press(ExplorerKey::ENTER);
  }  // the last leaf
  const std::uint32_t shown = explorer.record();
  const std::vector<PathStep> path = explorer.path();
  explorer.press(ExplorerKey::DOWN);
  const std::size_t slot = explorer.selected();

  // Keys below the last leaf's: it stays as it was, its place on the path too.
  const std::size_t stored = testing::insertAll(index.file, testing::plateKeys(1, 4000, 1));
  const auto after = snapshotOfFile(index);
  // An unchanged height means that the root did not split. Each split then adds exactly one
  // record, which is why the expected text uses the same number for new records and divided nodes.
  ASSERT_EQ(NodeView(after->records[0]).level(), NodeView(before->records[0]).level());
  const std::uint32_t added = after->size() - before->size();
  ASSERT_GT(added, 0u);
  explorer.showSnapshot(after, false);
  EXPECT_EQ(explorer.record(), shown);
  EXPECT_EQ(explorer.selected(), slot);
  EXPECT_EQ(explorer.path().size(), path.size());
  const std::string change = "cambió el índice: " + std::to_string(added) + " registros nuevos, " +
                             std::to_string(added) + " nodos divididos, " +
                             std::to_string(rewrittenRecords(*before, *after)) +
                             " registros reescritos";
  const std::vector<std::string> changed = screenRows(explorer);
  // The message is wrapped over two rows of the screen and is joined again here.
  EXPECT_EQ(changed[1] + " " + changed[2], change);
  // A new snapshot starts without a check. The number of keys added joins the message only when
  // the check of this very snapshot arrives.
  EXPECT_EQ(explorer.check(), nullptr);
  explorer.showCheck(before, std::make_shared<const SnapshotCheck>(checkSnapshot(*before)));
  EXPECT_EQ(explorer.check(), nullptr) << "the check of an earlier snapshot is not this one's";
  explorer.showCheck(after, std::make_shared<const SnapshotCheck>(checkSnapshot(*after)));
  const std::vector<std::string> rows = screenRows(explorer);
  EXPECT_EQ(rows[1] + " " + rows[2], change + ", +" + std::to_string(stored) + " claves");
}

TEST(ExplorerLive, ARootThatSplitsLeavesTheNearestNodeOnTheSamePath) {
  MemoryIndex index;
  // Fills one leaf, which is also the root, to its 56 slots with the keys 0, 2, ... 110, so that
  // one more key has to split it.
  testing::insertAll(index.file, testing::plateKeys(0, 56, 2));
  const auto before = snapshotOfFile(index);
  Explorer explorer("index");
  showChecked(explorer, before);
  // From slot 1, 39 steps lead to slot 40, which holds key number 39 * 2 = 78.
  for (int i = 0; i < 39; ++i) {
    explorer.press(ExplorerKey::DOWN);
  }
  ASSERT_EQ(explorer.selected(), 40u);
  testing::insertAll(index.file, {testing::plateKey(1)});
  const auto after = snapshotOfFile(index);
  // The root stays in record 0, so its split adds two records, one for each half, though only one
  // node was divided.
  ASSERT_EQ(after->size(), 3u);
  explorer.showSnapshot(after, false);
  // The leaf where the selected key is now, below the new root: the right
  // half, since the left half moved to the end.
  EXPECT_EQ(explorer.record(), 1u);
  EXPECT_EQ(explorer.path().size(), 1u);
  EXPECT_EQ(explorer.path()[0].record, 0u);
  const NodeView leaf(explorer.bytes());
  // The selection follows the key and not the slot number, which changed when the leaf was halved.
  EXPECT_EQ(leaf.key(explorer.selected()).text(), testing::plateKey(78));
  const std::vector<std::string> rows = screenRows(explorer);
  EXPECT_EQ(rows[1] + " " + rows[2],
            "cambió el índice: 2 registros nuevos, 1 nodo dividido, 1 registro reescrito; el "
            "registro 0 ya no está en su camino: se muestra el 1");
}

TEST(ExplorerLive, AFirstLookShowsTheRootAndTheKeysWaitForTheWholeReading) {
  const auto whole = testing::snapshotOf(testing::twoLevelTree());
  auto first = std::make_shared<Snapshot>();
  // Only the root has been read, but fileBytes gives the length of the whole file. The count of 4
  // records and the test for children past the end come from that length.
  first->records = {whole->records[0]};
  first->fileBytes = whole->fileBytes;
  Explorer explorer("index");
  explorer.showSnapshot(first, false);
  std::vector<std::string> rows = screenRows(explorer);
  EXPECT_EQ(rows[0], " index · 4 registros · niveles y claves: comprobando…  camino 0[0]");
  EXPECT_EQ(rows[2], "registro 0 · raíz · nivel 1");
  EXPECT_EQ(rows[7], "   1 AAA100 → 2") << "no child is taken for one past the file";
  // Until the whole file is read, moving, going down and stepping to the next leaf all leave the
  // record and the selection alone.
  explorer.press(ExplorerKey::DOWN);
  explorer.press(ExplorerKey::ENTER);
  explorer.type(U']');
  EXPECT_EQ(explorer.record(), 0u);
  EXPECT_EQ(explorer.selected(), 0u);
  EXPECT_EQ(screenRows(explorer)[22], "leyendo el índice…");
  showChecked(explorer, whole);
  rows = screenRows(explorer);
  EXPECT_EQ(rows[0], " index · 4 registros · 2 niveles · 84 claves  camino 0[0]");
  EXPECT_EQ(rows[1], "al día: se lee el índice cada segundo") << "the same reading: no change";
  // The selection is still at slot 0, so this follows the leftmost child, which the first look
  // could not do.
  explorer.press(ExplorerKey::ENTER);
  EXPECT_EQ(explorer.record(), 1u);
}

TEST(ExplorerLive, ARecordCutOffGoesBackToTheRootAndANewReadingClearsOld) {
  const std::vector<Node> tree = testing::twoLevelTree();
  Explorer explorer("index");
  showChecked(explorer, testing::snapshotOf(tree));
  // A colon, a number and ENTER jump straight to that record.
  explorer.type(U':');
  explorer.type(U'3');
  explorer.press(ExplorerKey::ENTER);
  ASSERT_EQ(explorer.record(), 3u);
  explorer.markOld("index se está escribiendo");
  // Leaves out record 3, the one shown, so the explorer has nothing to keep and falls back to the
  // root. The root still points to the lost record, and the snapshot is shown all the same.
  explorer.showSnapshot(testing::snapshotOf({tree[0], tree[1], tree[2]}), false);
  EXPECT_FALSE(explorer.old());
  EXPECT_EQ(explorer.record(), 0u);
  EXPECT_EQ(screenRows(explorer)[1],
            "cambió el índice: 1 registro menos; el registro 3 ya no está: se muestra la raíz");
}

}  // namespace
}  // namespace patentes
