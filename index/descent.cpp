#include "index/descent.h"

#include "runtime/run_error.h"

namespace patentes {

KeyPlace placeKey(const NodeView& node, const PlateKey& key) {
  // The slot is in [base, base + n - 1], the n slots from 1 to the last in
  // use: each step compares the key below the upper half's first slot and
  // keeps the half that holds the slot (or one slot more), without a branch
  // on the outcome, since a random key's outcomes cannot be foretold. Only
  // slots 1 to slotsInUse() - 1 are compared, so the slot found is the last
  // in use when every key before it is below the key. Keys compare as their
  // ranks, one integer each.
  //
  // The loads depend on one another: asked for at once, the lines of the
  // keys come from memory side by side instead of one after another.
  for (std::size_t line = 0; line < PTRS_OFFSET; line += 64) {
    __builtin_prefetch(node.bytes() + line);
  }
  const std::uint64_t rank = rankOf(key);
  std::size_t base = 1;
  std::size_t n = node.slotsInUse() > 1 ? node.slotsInUse() : 1;
  while (n > 1) {
    const std::size_t half = n / 2;
    base += static_cast<std::size_t>(node.keyRank(base + half - 1) < rank) * half;
    n -= half;
  }
  const std::size_t s = base;
  const std::uint64_t at = node.keyRank(s);
  return {s, at == rank, at > rank ? s - 1 : s};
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
