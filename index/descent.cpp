#include "index/descent.h"

#include "runtime/run_error.h"

namespace patentes {

KeyPlace placeKey(const NodeView& node, const PlateKey& key) {
  const std::size_t inUse = node.slotsInUse();
  std::size_t s = 1;
  while (s < inUse && node.compareKey(s, key) < 0) {
    ++s;
  }
  const int order = node.compareKey(s, key);
  return {s, order == 0, order > 0 ? s - 1 : s};
}

void readLeftmostLeaf(IndexFile& file, LeafAt& leaf) {
  leaf.record = 0;
  file.readRecordAt(0, leaf.bytes);
  for (std::uint8_t level = NodeView(leaf.bytes).level(); level != 0;) {
    leaf.record = NodeView(leaf.bytes).ptr(0);
    file.readRecordAt(leaf.record, leaf.bytes);
    const std::uint8_t childLevel = NodeView(leaf.bytes).level();
    if (childLevel + 1u != level) {
      fail(ERROR_CORRUPT_INDEX);
    }
    level = childLevel;
  }
}

LeafWalk::LeafWalk(IndexFile& file, std::uint32_t records) : file_(file), records_(records) {
  readLeftmostLeaf(file_, leaf_);
}

bool LeafWalk::next() {
  const NodeAddress following = leaf().ptr(0);
  if (following == 0) {
    return false;
  }
  file_.readRecordAt(following, leaf_.bytes);
  leaf_.record = following;
  ++leaves_;
  if (leaves_ > records_) {
    fail(ERROR_CORRUPT_INDEX);
  }
  return true;
}

}  // namespace patentes
