/*
 * Turns nodes or raw records into snapshots in memory, gives them with their check to an explorer,
 * and reads its rendered screen back as rows of text.
 */
#include "tests/support/explorer_fixtures.h"

#include <cstring>

#include "tests/support/tree_fixtures.h"

namespace patentes::testing {

std::shared_ptr<const Snapshot> snapshotOf(const std::vector<Node>& nodes,
                                           std::uint32_t tailBytes) {
  std::vector<NodeRecord> records(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    encodeNode(nodes[i], records[i]);
  }
  auto snapshot = std::make_shared<Snapshot>();
  snapshot->records = std::move(records);
  // Counted from the snapshot, as `records` has been moved from by now. The tail adds to the
  // length only: 3 nodes and 10 tail bytes give 3 * NODE_SIZE + 10 and still 3 records.
  snapshot->fileBytes = std::uint64_t{snapshot->records.size()} * NODE_SIZE + tailBytes;
  return snapshot;
}

std::shared_ptr<const Snapshot> snapshotOf(const std::vector<NodeRecord>& records) {
  auto snapshot = std::make_shared<Snapshot>();
  snapshot->records = records;
  snapshot->fileBytes = std::uint64_t{snapshot->records.size()} * NODE_SIZE;
  return snapshot;
}

void showChecked(Explorer& explorer, const std::shared_ptr<const Snapshot>& snapshot) {
  explorer.showSnapshot(snapshot, false);
  // The check is complete before showCheck is called, and goes with the same snapshot that was
  // just shown.
  explorer.showCheck(snapshot, std::make_shared<const SnapshotCheck>(checkSnapshot(*snapshot)));
}

std::vector<std::string> screenRows(const Explorer& explorer) {
  const ScreenGrid grid = renderExplorer(explorer);
  std::vector<std::string> rows;
  for (int row = 0; row < grid.rows(); ++row) {
    rows.push_back(grid.rowText(row));
  }
  return rows;
}

}  // namespace patentes::testing
