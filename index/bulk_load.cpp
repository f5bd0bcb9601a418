#include "index/bulk_load.h"

#include <algorithm>
#include <cassert>

namespace patentes {

namespace {

constexpr std::size_t MAX_CHILDREN = MAX_KEYS + 1;
constexpr std::size_t MIN_CHILDREN = MIN_INTERNAL_KEYS + 1;

// Moves the last `n` pairs of leaf `left` to the front of leaf `right`.
void shiftLeafPairs(Node& left, Node& right, std::size_t n) {
  for (std::size_t i = right.count; i >= 1; --i) {
    right.keys[i + n] = right.keys[i];
    right.ptrs[i + n] = right.ptrs[i];
  }
  for (std::size_t i = 1; i <= n; ++i) {
    right.keys[i] = left.keys[left.count - n + i];
    right.ptrs[i] = left.ptrs[left.count - n + i];
  }
  right.count = static_cast<std::uint8_t>(right.count + n);
  left.count = static_cast<std::uint8_t>(left.count - n);
}

}  // namespace

BulkBuilder::BulkBuilder(IndexFile& file) : file_(file) {
  assert(file.inTransaction() && file.size() == 0);
}

std::uint32_t BulkBuilder::recordsFor(std::uint32_t leaves) {
  if (leaves <= 1) {
    return 1;
  }
  std::uint32_t records = 1 + leaves;  // the root and the leaves
  for (std::uint32_t level = leaves; level > MAX_CHILDREN;) {
    level = static_cast<std::uint32_t>((level + MAX_CHILDREN - 1) / MAX_CHILDREN);
    records += level;
  }
  return records;
}

BulkBuilder::Added BulkBuilder::add(const PlateKey& key, DataRef ref) {
  assert(!finished_);
  if (!pending_.empty()) {
    const Node& open = pending_.back();
    const PlateKey& last = open.keys[open.count];
    if (!keyBelow(last, key)) {
      return keyBelow(key, last) ? Added::OUT_OF_ORDER : Added::DUPLICATE;
    }
  }
  if (pending_.empty() || pending_.back().count == MAX_KEYS) {
    const auto leaves = static_cast<std::uint32_t>(leaves_.size() + 1);
    if (recordsFor(leaves) > MAX_RECORDS) {
      return Added::FULL;
    }
    if (leaves_.empty()) {
      file_.writeNodeAt(0, Node{});  // the root's place, written last
    }
    closeLeaf();
    Node& leaf = pending_.emplace_back();
    leaf.level = 0;
    leaf.count = 0;
    leaves_.push_back({key, static_cast<NodeAddress>(nextRecord_++)});
  }
  Node& leaf = pending_.back();
  ++leaf.count;
  leaf.keys[leaf.count] = key;
  leaf.ptrs[leaf.count] = ref;
  ++keys_;
  return Added::STORED;
}

// Writes the older of two pending leaves, whose successor is the open one:
// the last two stay in memory until finish may rebalance them.
void BulkBuilder::closeLeaf() {
  if (pending_.size() == 2) {
    const std::size_t older = leaves_.size() - 2;
    writeLeaf(pending_.front(), leaves_[older + 1].record);
    pending_.erase(pending_.begin());
  }
}

void BulkBuilder::writeLeaf(Node& leaf, NodeAddress next) {
  leaf.ptrs[0] = next;
  file_.writeNodeAt(leaves_[leaves_.size() - pending_.size()].record, leaf);
}

std::uint64_t BulkBuilder::finish() {
  assert(!finished_);
  finished_ = true;
  if (leaves_.empty()) {
    return 0;
  }
  if (leaves_.size() == 1) {
    Node& root = pending_.front();
    root.ptrs[0] = 0;
    file_.writeNodeAt(0, root);
    return keys_;
  }
  if (Node& right = pending_.back(); right.count < MIN_LEAF_KEYS) {
    shiftLeafPairs(pending_.front(), right, MIN_LEAF_KEYS - right.count);
    leaves_.back().least = right.keys[1];
  }
  closeLeaf();
  writeLeaf(pending_.front(), 0);
  pending_.clear();

  std::vector<Entry> level = leaves_;
  for (std::uint8_t height = 1; level.size() > 1; ++height) {
    level = buildLevel(level, height, level.size() <= MAX_CHILDREN);
  }
  return keys_;
}

// Makes the nodes of level `height` over the nodes `below`, 57 children each
// but the last, which takes from the one before it what it lacks of its
// minimum; with `root`, the one node is written as record 0. Returns the
// nodes made.
std::vector<BulkBuilder::Entry> BulkBuilder::buildLevel(const std::vector<Entry>& below,
                                                        std::uint8_t height, bool root) {
  std::vector<std::size_t> sizes(below.size() / MAX_CHILDREN, MAX_CHILDREN);
  if (const std::size_t rest = below.size() % MAX_CHILDREN; rest > 0) {
    sizes.push_back(rest);
  }
  if (sizes.size() >= 2 && sizes.back() < MIN_CHILDREN) {
    const std::size_t lack = MIN_CHILDREN - sizes.back();
    sizes[sizes.size() - 2] -= lack;
    sizes.back() += lack;
  }
  std::vector<Entry> made;
  std::size_t first = 0;
  for (const std::size_t children : sizes) {
    Node node;
    node.level = height;
    node.count = static_cast<std::uint8_t>(children - 1);
    node.ptrs[0] = below[first].record;
    for (std::size_t i = 1; i < children; ++i) {
      node.keys[i] = below[first + i].least;
      node.ptrs[i] = below[first + i].record;
    }
    const auto record = static_cast<NodeAddress>(root ? 0 : nextRecord_++);
    file_.writeNodeAt(record, node);
    made.push_back({below[first].least, record});
    first += children;
  }
  return made;
}

}  // namespace patentes
