#include "index/insert.h"

#include <array>
#include <cassert>
#include <optional>
#include <utility>

#include "index/descent.h"
#include "index/insert_observer.h"
#include "runtime/run_error.h"

namespace patentes {

namespace {

// One level of the path of an insertion, from record 0 down. The record is
// kept as read; it is decoded into `node` only when the insertion changes it,
// and `right` is made only when it splits.
struct PathStep {
  NodeAddress record;
  NodeRecord bytes;           // the record as read
  KeyPlace place;             // where the key falls in it
  std::optional<Node> node;   // decoded when it changes: it is then rewritten
  std::optional<Node> right;  // when it splits: the right node, appended at rightRecord
  std::uint32_t rightRecord = 0;
};

// The one piece of state of an insertion: the path and the records it adds.
// Nothing of it outlives the call, and nothing of it is cleared when it is
// made: the record buffers are filled by the reads, and nodes are made only
// for the records that are written.
struct InsertPath {
  std::array<PathStep, MAX_LEVELS> steps;
  std::size_t depth = 0;        // steps in use, the root's first
  bool sized = false;           // firstNew and nextNew hold the file's record count
  std::uint32_t firstNew = 0;   // the file's record count when the insertion began
  std::uint32_t nextNew = 0;    // the record number that the next added record takes
  std::optional<Node> newRoot;  // when the root grows: record 0's new content
  std::uint32_t rootCopy = 0;   // when the root grows: where its left half is appended
};

// Takes the file's record count, where the records that the insertion adds
// begin, when the first node of the insertion splits.
void takeRecordCount(InsertPath& path, const IndexFile& file) {
  if (!path.sized) {
    path.firstNew = file.size();
    path.nextNew = path.firstNew;
    path.sized = true;
  }
}

// The node of `step`, decoded from its record the first time it is asked for.
Node& changedNode(PathStep& step) {
  if (!step.node) {
    decodeNode(step.bytes, step.node.emplace());
  }
  return *step.node;
}

// Where a child sits below its parent: the least key of its right neighbour,
// the parent's bound on the child's keys (inherited by a last child).
struct ChildPlace {
  bool bounded = false;  // false for the root and for the last child of the last
  PlateKey upperBound;
};

// Returns where the child at `slot` (0 to count) of `parent`, whose own place
// is `parentPlace`, sits.
ChildPlace placeOfChild(const NodeView& parent, std::size_t slot, const ChildPlace& parentPlace) {
  if (slot < parent.count()) {
    return {true, parent.key(slot + 1)};
  }
  return parentPlace;
}

// True when `node` is a stale left half: an insertion stopped between its
// rewrites left it with its old content while its parent already counts the
// right half, so its last key in use is not below the bound that its parent
// sets. Requires: countFits(node.count()).
bool reachesPastItsBound(const NodeView& node, const ChildPlace& place) {
  return place.bounded && node.compareKey(node.count(), place.upperBound) >= 0;
}

// The first loop: the one descent (index/descent.h) from record 0 down to the
// leaf where `key` belongs, keeping each record read in the path and checking
// it. Returns false, having changed nothing, when a node on the way holds the
// key. Throws ERROR_CORRUPT_INDEX on a record that this program cannot have
// written and on a stale left half (I3), ERROR_READ_SHORT on a child past the
// end of the file, and what readRecordAt throws.
bool descend(InsertPath& path, const PlateKey& key, IndexFile& file, InsertObserver* observer) {
  int expectedLevel = ROOT_LEVEL;
  ChildPlace place;
  bool duplicate = false;
  std::uint32_t pastEnd = 0;
  const DescentEnd end = patentes::descend(
      file, key,
      [&](std::size_t depth, std::uint32_t record) {
        NodeRecord& bytes = path.steps[depth].bytes;
        file.readRecordAt(record, bytes);
        return NodeView(bytes);
      },
      [&](const DescentLevel& level, const NodeView& node) {
        PathStep& step = path.steps[level.depth];
        path.depth = level.depth + 1;
        step.record = level.record;
        step.place = level.place;
        if (!isWrittenNode(node, expectedLevel) || reachesPastItsBound(node, place)) {
          fail(ERROR_CORRUPT_INDEX);
        }
        if (observer != nullptr) {
          observer->visited(level.depth, level.record, node, level.place);
        }
        if (level.place.equal) {
          duplicate = true;
          if (observer != nullptr) {
            observer->duplicate(level.depth);
          }
          return false;
        }
        if (node.level() > 0) {
          place = placeOfChild(node, level.place.child, place);
          expectedLevel = node.level() - 1;
        }
        return true;
      },
      pastEnd);
  switch (end) {
    case DescentEnd::LEAF:
      return true;
    case DescentEnd::STOPPED:
      return !duplicate;
    case DescentEnd::PAST_END:
      fail(ERROR_READ_SHORT);
    case DescentEnd::LEVEL_SKIP:
    case DescentEnd::TOO_DEEP:
      break;
  }
  fail(ERROR_CORRUPT_INDEX);
}

// Puts the pair into a node with room, at slot `s` (moving the pairs from s
// up by one) when the key is below keys[s], after the last pair otherwise.
// Returns the slot it took.
std::size_t placePair(Node& node, std::size_t s, const PlateKey& key, std::uint16_t ref) {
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
  return at;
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

// Splits the full node of `step`, at `depth` of the path, at SPLIT_KEY into
// itself and a new right node, which is to be record `rightRecord`; places the
// incoming pair on its side of the cut, and turns the pair into the separator
// and the right node's record number, which the parent takes next.
void splitNode(PathStep& step, std::size_t depth, PlateKey& key, std::uint16_t& ref,
               std::uint32_t rightRecord, InsertObserver* observer) {
  Node& left = *step.node;
  const PlateKey separator = left.keys[SPLIT_KEY];
  Node& right = step.right.emplace();
  startRightNode(left, right, rightRecord);
  carryUpperPairs(left, right);
  const bool wentRight = step.place.slot > SPLIT_KEY;
  appendPair(wentRight ? right : left, key, ref);
  step.rightRecord = rightRecord;
  if (observer != nullptr) {
    observer->split(depth, step.record, left, right, rightRecord, wentRight, separator);
  }
  key = separator;
  ref = static_cast<std::uint16_t>(rightRecord);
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

// The second loop: from the leaf up, places the pair in the first node with
// room, splitting each full node below it, and grows the root when every node
// on the path splits. Changes nothing in the file. Returns INSERT_DONE, or
// INSERT_FULL when a record it would add has no record number left.
InsertResult changeInMemory(InsertPath& path, PlateKey key, std::uint16_t ref,
                            const IndexFile& file, InsertObserver* observer) {
  const auto full = [observer] {
    if (observer != nullptr) {
      observer->full();
    }
    return INSERT_FULL;
  };
  for (std::size_t d = path.depth; d-- > 0;) {
    PathStep& step = path.steps[d];
    Node& node = changedNode(step);
    if (node.count < MAX_KEYS) {
      const std::size_t slot = placePair(node, step.place.slot, key, ref);
      if (observer != nullptr) {
        observer->placed(d, step.record, node, slot);
      }
      return INSERT_DONE;
    }
    takeRecordCount(path, file);
    if (path.nextNew >= MAX_RECORDS) {
      return full();
    }
    splitNode(step, d, key, ref, path.nextNew++, observer);
  }
  if (path.nextNew >= MAX_RECORDS) {
    return full();
  }
  path.rootCopy = path.nextNew++;
  growRoot(*path.steps[0].node, key, ref, path.rootCopy, path.newRoot.emplace());
  if (observer != nullptr) {
    observer->rootGrew(path.rootCopy, *path.newRoot);
  }
  return INSERT_DONE;
}

// Appends the records that the insertion adds, bottom up, and then the copy of
// the old root when it grew. On a failure cuts the file back and rethrows.
void appendNewRecords(const InsertPath& path, IndexFile& file) {
  try {
    for (std::size_t d = path.depth; d-- > 0;) {
      const PathStep& step = path.steps[d];
      if (step.right) {
        file.writeNodeAt(step.rightRecord, *step.right);
      }
    }
    if (path.newRoot) {
      file.writeNodeAt(path.rootCopy, *path.steps[0].node);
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
void rewriteChangedNodes(const InsertPath& path, IndexFile& file) {
  for (std::size_t d = 0; d < path.depth; ++d) {
    const PathStep& step = path.steps[d];
    if (d == 0 && path.newRoot) {
      file.writeNodeAt(0, *path.newRoot);
    } else if (step.node) {
      file.writeNodeAt(step.record, *step.node);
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

void writeFirstRoot(std::string_view key, DataRef ref, IndexFile& file) {
  Node root;
  root.level = 0;
  root.count = 1;
  root.keys[1] = PlateKey::fromText(key);
  root.ptrs[0] = 0;
  root.ptrs[1] = ref;
  file.writeNodeAt(0, root);
}

InsertResult insertKey(std::string_view key, DataRef ref, IndexFile& file,
                       InsertObserver* observer) {
  InsertPath path;
  const PlateKey k = PlateKey::fromText(key);
  if (!descend(path, k, file, observer)) {
    return INSERT_DUPLICATE;
  }
  if (changeInMemory(path, k, ref, file, observer) == INSERT_FULL) {
    return INSERT_FULL;
  }
  // The third loop, in two parts: the appends, then the rewrites.
  appendNewRecords(path, file);
  rewriteChangedNodes(path, file);
  return INSERT_DONE;
}

}  // namespace patentes
