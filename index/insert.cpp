#include "index/insert.h"

#include <array>
#include <cassert>
#include <utility>

#include "runtime/run_error.h"

namespace patentes {

namespace {

// One level of the path of an insertion: the node read there and, when it
// split, its new right node. Both stay in memory until the writes.
struct PathStep {
  NodeAddress addr = 0;
  bool changed = false;  // the node took a pair or split: it is rewritten
  bool split = false;    // `right` is appended at `rightRecord`
  std::uint32_t rightRecord = 0;
  Node node;
  Node right;
};

// The working storage of one insertion; nothing of it outlives the call.
struct InsertPath {
  std::array<PathStep, MAX_LEVELS> steps;
  std::size_t depth = 0;       // steps in use, the root's first
  bool sized = false;          // firstNew and nextNew hold the file's record count
  std::uint32_t firstNew = 0;  // the file's record count when the insertion began
  std::uint32_t nextNew = 0;   // the record number that the next added record takes
};

// Takes the file's record count when the first node of the insertion splits.
// Most insertions split nothing and so never ask the file for its length: a
// length inquiry costs as much as a record read, and on file systems with
// fine-grained timestamps it makes the following write update the inode.
void takeRecordCount(InsertPath& path, const IndexFile& file) {
  if (!path.sized) {
    path.firstNew = file.size();
    path.nextNew = path.firstNew;
    path.sized = true;
  }
}

// Throws ERROR_CORRUPT_INDEX unless `node` could have been written by this
// program at a place where a node of `expectedLevel` belongs.
void checkNode(const Node& node, int expectedLevel) {
  if (!isWrittenNode(node, expectedLevel)) {
    fail(ERROR_CORRUPT_INDEX);
  }
}

// The search slot: the first slot whose key is not below `key`, or the last
// slot in use.
std::size_t findSlot(const Node& node, const PlateKey& key) {
  std::size_t s = 1;
  while (s < node.count && keyBelow(node.keys[s], key)) {
    ++s;
  }
  return s;
}

// Puts the pair into a node with room, at slot `s` (moving the pairs from s
// up by one) when the key is below keys[s], after the last pair otherwise.
void placePair(Node& node, std::size_t s, const PlateKey& key, std::uint16_t ref) {
  assert(node.count < MAX_KEYS);
  std::size_t at = node.count + 1u;
  if (keyBelow(key, node.keys[s])) {
    for (std::size_t i = node.count; i >= s; --i) {
      node.keys[i + 1] = node.keys[i];
      node.ptrs[i + 1] = node.ptrs[i];
    }
    at = s;
  }
  node.keys[at] = key;
  node.ptrs[at] = ref;
  ++node.count;
}

// Appends a pair to `node` and moves it into order.
void appendPair(Node& node, const PlateKey& key, std::uint16_t ref) {
  ++node.count;
  node.keys[node.count] = key;
  node.ptrs[node.count] = ref;
  settleLastKey(node);
}

// Starts the right node of a split of `left` whose right node is to be record
// `rightRecord`: a leaf's right node begins with the pair at SPLIT_KEY and
// takes over the next-leaf link; an internal one begins with no key and the
// child at SPLIT_KEY as its leftmost child.
void startRightNode(Node& left, Node& right, std::uint32_t rightRecord) {
  right = Node{};
  right.level = left.level;
  if (left.level == 0) {
    right.count = 1;
    right.keys[1] = left.keys[SPLIT_KEY];
    right.ptrs[1] = left.ptrs[SPLIT_KEY];
    right.ptrs[0] = left.ptrs[0];
    left.ptrs[0] = static_cast<NodeAddress>(rightRecord);
  } else {
    right.count = 0;
    right.ptrs[0] = left.ptrs[SPLIT_KEY];
  }
}

// Carries the pairs above SPLIT_KEY to the end of `right`; `left` keeps the
// pairs below it (its slots from SPLIT_KEY up keep their stale bytes).
void carryUpperPairs(Node& left, Node& right) {
  for (std::size_t i = SPLIT_KEY + 1; i <= MAX_KEYS; ++i) {
    ++right.count;
    right.keys[right.count] = left.keys[i];
    right.ptrs[right.count] = left.ptrs[i];
  }
  left.count = LEFT_HALF_KEYS;
}

// Splits the full node of `step` at SPLIT_KEY, places the incoming pair on its
// side of the cut, and turns the pair into the separator and the right node's
// record number, which the parent takes next.
void splitNode(PathStep& step, std::size_t s, PlateKey& key, std::uint16_t& ref,
               std::uint32_t rightRecord) {
  const PlateKey separator = step.node.keys[SPLIT_KEY];
  startRightNode(step.node, step.right, rightRecord);
  carryUpperPairs(step.node, step.right);
  appendPair(s > SPLIT_KEY ? step.right : step.node, key, ref);
  step.split = true;
  step.rightRecord = rightRecord;
  key = separator;
  ref = static_cast<std::uint16_t>(rightRecord);
}

// Where a child sits below its parent: the least key of its right neighbour
// (the parent's bound on the child's keys) and that neighbour's record.
struct ChildPlace {
  const PlateKey* upperBound = nullptr;  // none for the root and for the last child of the last
  NodeAddress rightNeighbour = 0;
  bool hasRightNeighbour = false;
};

// An insertion stopped between its rewrites leaves the left half of a split
// with its old content while its parent already counts the right half: the
// node still holds the keys from its upper bound up, and a leaf still links
// past its new right neighbour. Drops those keys and relinks the leaf, so that
// the node reads as the split left it; returns true when it did, and the node
// is then rewritten with this insertion.
bool finishUnfinishedSplit(Node& node, const ChildPlace& place) {
  if (place.upperBound == nullptr || keyBelow(node.keys[node.count], *place.upperBound)) {
    return false;
  }
  while (node.count > 0 && !keyBelow(node.keys[node.count], *place.upperBound)) {
    --node.count;
  }
  if (node.count == 0) {
    fail(ERROR_CORRUPT_INDEX);
  }
  if (node.level == 0 && place.hasRightNeighbour) {
    node.ptrs[0] = place.rightNeighbour;
  }
  return true;
}

// Returns where the child at `slot` (0 to count) of `parent`, whose own place
// is `parentPlace`, sits.
ChildPlace placeOfChild(const Node& parent, std::size_t slot, const ChildPlace& parentPlace) {
  if (slot < parent.count) {
    return {&parent.keys[slot + 1], parent.ptrs[slot + 1], true};
  }
  return {parentPlace.upperBound, 0, false};
}

// Inserts the pair into the subtree whose root is record `addr`, at `depth` in
// the path, changing nodes in memory only. On INSERT_SPLIT the pair holds the
// separator and the record number of the new right node.
InsertResult insertInto(PlateKey& key, std::uint16_t& ref, IndexFile& file, NodeAddress addr,
                        InsertPath& path, std::size_t depth, int expectedLevel,
                        const ChildPlace& place) {
  if (depth == MAX_LEVELS) {
    fail(ERROR_CORRUPT_INDEX);
  }
  PathStep& step = path.steps[depth];
  path.depth = depth + 1;
  step.addr = addr;
  step.split = false;
  file.readNodeAt(addr, step.node);
  checkNode(step.node, expectedLevel);
  step.changed = finishUnfinishedSplit(step.node, place);

  Node& node = step.node;
  const std::size_t s = findSlot(node, key);
  if (keysEqual(node.keys[s], key)) {
    return INSERT_DUPLICATE;
  }
  if (node.level > 0) {
    const std::size_t slot = keyBelow(key, node.keys[s]) ? s - 1 : s;
    const InsertResult below = insertInto(key, ref, file, node.ptrs[slot], path, depth + 1,
                                          node.level - 1, placeOfChild(node, slot, place));
    if (below != INSERT_SPLIT) {
      return below;
    }
  }
  if (node.count < MAX_KEYS) {
    placePair(node, s, key, ref);
    step.changed = true;
    return INSERT_DONE;
  }
  takeRecordCount(path, file);
  if (path.nextNew >= MAX_RECORDS) {
    return INSERT_FULL;
  }
  splitNode(step, s, key, ref, path.nextNew++);
  step.changed = true;
  return INSERT_SPLIT;
}

// Makes record 0 a new root of one separator over the old root's left half,
// which is to be appended at record `copyRecord`, and the new right node.
void growRoot(const Node& leftHalf, const PlateKey& separator, std::uint16_t rightRecord,
              std::uint32_t copyRecord, Node& root) {
  root = leftHalf;
  ++root.level;
  root.count = 1;
  root.keys[1] = separator;
  root.ptrs[0] = static_cast<NodeAddress>(copyRecord);
  root.ptrs[1] = rightRecord;
}

// Appends the records that the insertion adds, bottom up, and then the copy of
// the old root when it grew. On a failure cuts the file back and rethrows.
void appendNewRecords(const InsertPath& path, bool rootGrew, IndexFile& file) {
  try {
    for (std::size_t d = path.depth; d-- > 0;) {
      const PathStep& step = path.steps[d];
      if (step.split) {
        file.writeNodeAt(step.rightRecord, step.right);
      }
    }
    if (rootGrew) {
      file.writeNodeAt(path.nextNew - 1, path.steps[0].node);
    }
  } catch (const RunError&) {
    // The write's error is the one the run reports, whether the cut works or
    // not. A cut that fails too leaves the records appended so far where no
    // node reaches them: the tree is as before, only the file is longer, and
    // a later split appends after them.
    static_cast<void>(file.truncate(path.firstNew));
    throw;
  }
}

// Rewrites in place, top down, every node on the path that changed; when the
// root grew, record 0 takes the new root and its left half is already appended.
void rewriteChangedNodes(const InsertPath& path, const Node* newRoot, IndexFile& file) {
  for (std::size_t d = 0; d < path.depth; ++d) {
    const PathStep& step = path.steps[d];
    if (d == 0 && newRoot != nullptr) {
      file.writeNodeAt(0, *newRoot);
    } else if (step.changed) {
      file.writeNodeAt(step.addr, step.node);
    }
  }
}

}  // namespace

void settleLastKey(Node& node) {
  assert(node.count >= 1 && node.count <= MAX_KEYS);
  for (std::size_t i = node.count; i >= 2 && keyBelow(node.keys[i], node.keys[i - 1]); --i) {
    std::swap(node.keys[i], node.keys[i - 1]);
    std::swap(node.ptrs[i], node.ptrs[i - 1]);
  }
}

InsertResult insertKey(std::string_view key, DataRef ref, IndexFile& file) {
  InsertPath path;
  PlateKey k = PlateKey::fromText(key);
  std::uint16_t r = ref;

  const InsertResult result = insertInto(k, r, file, 0, path, 0, ROOT_LEVEL, ChildPlace{});
  if (result == INSERT_DUPLICATE || result == INSERT_FULL) {
    return result;
  }
  const bool rootGrew = result == INSERT_SPLIT;
  Node newRoot;
  if (rootGrew) {
    if (path.nextNew >= MAX_RECORDS) {
      return INSERT_FULL;
    }
    growRoot(path.steps[0].node, k, r, path.nextNew++, newRoot);
  }
  appendNewRecords(path, rootGrew, file);
  rewriteChangedNodes(path, rootGrew ? &newRoot : nullptr, file);
  return INSERT_DONE;
}

}  // namespace patentes
