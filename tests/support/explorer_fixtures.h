// Explorers over snapshots made from node records, for the explorer's tests
// and benchmarks: no file is read.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "index/node.h"
#include "tools/explorer/explorer.h"
#include "tools/explorer/explorer_screen.h"
#include "tools/explorer/snapshot.h"

namespace patentes::testing {

// A snapshot of `nodes` as records 0, 1, ..., with `tailBytes` bytes of a cut
// record after them.
std::shared_ptr<const Snapshot> snapshotOf(const std::vector<Node>& nodes,
                                           std::uint32_t tailBytes = 0);
// A snapshot of raw records.
std::shared_ptr<const Snapshot> snapshotOf(const std::vector<NodeRecord>& records);

// Shows `snapshot` in `explorer` with its check, as the program does.
void showChecked(Explorer& explorer, const std::shared_ptr<const Snapshot>& snapshot);

// The screen's rows as text.
std::vector<std::string> screenRows(const Explorer& explorer);

}  // namespace patentes::testing
