#include "index/insert.h"

#include <array>
#include <cassert>
#include <utility>

#include "index/descent.h"
#include "index/insert_observer.h"
#include "index/node_edit.h"
#include "runtime/run_error.h"

namespace patentes {

namespace {

// One level of the path of an insertion, from record 0 down.
struct PathStep {
  NodeAddress record = 0;
  std::uint8_t count = 0;       // the record's count as read (checked: 1 to MAX_KEYS)
  KeyPlace place;               // where the key falls in it
  NodeRecord copy;              // the record as read, when it is read by a copy
  NodeRecord* bytes = nullptr;  // the record to change, once it is known to change
  NodeRecord* right = nullptr;  // when it splits: the right record, to be rightRecord
  NodeRecord rightCopy;         // the right record's room, when the path is changed in copies
  std::uint32_t rightRecord = 0;
  bool changed = false;  // the insertion changed it
  bool split = false;    // it split
};

// The one piece of state of an insertion: the path and the records it adds.
// Nothing of it outlives the call, and nothing of it is cleared when it is
// made: the record buffers are filled by the reads, and only the records that
// change are written.
//
// An insertion inside a transaction with no observer changes the records in
// place, where the transaction holds them (IndexFile::recordToChange): its
// descent views each record where it lies, and after it every record that
// changes is taken before any is changed. Otherwise (outside a transaction,
// as the recovery at open writes, or with an observer, which is told each
// step as it is made) the path is read into copies, changed there and
// written after.
struct InsertPath {
  std::array<PathStep, MAX_LEVELS> steps;
  std::size_t depth = 0;       // steps in use, the root's first
  bool inPlace = false;        // changed where the transaction holds it
  bool sized = false;          // firstNew and nextNew hold the file's record count
  std::uint32_t firstNew = 0;  // the file's record count when the insertion began
  std::uint32_t nextNew = 0;   // the record number that the next added record takes
  bool grew = false;           // the root grew
  std::uint32_t rootCopy = 0;  // when the root grows: where its left half is appended
  NodeRecord* rootCopyBytes = nullptr;
  NodeRecord rootCopyRoom;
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

// Where a child sits below its parent: the least key of its right neighbour,
// the parent's bound on the child's keys (inherited by a last child), as its
// rank (rankOf).
struct ChildPlace {
  bool bounded = false;  // false for the root and for the last child of the last
  std::uint64_t upperBound = 0;
};

// Returns where the child at `slot` (0 to count) of `parent`, whose own place
// is `parentPlace`, sits.
ChildPlace placeOfChild(const NodeView& parent, std::size_t slot, const ChildPlace& parentPlace) {
  if (slot < parent.count()) {
    return {true, parent.keyRank(slot + 1)};
  }
  return parentPlace;
}

// True when `node` is a stale left half: an insertion stopped between its
// rewrites left it with its old content while its parent already counts the
// right half, so its last key in use is not below the bound that its parent
// sets. Requires: countFits(node.count()).
bool reachesPastItsBound(const NodeView& node, const ChildPlace& place) {
  return place.bounded && node.keyRank(node.count()) >= place.upperBound;
}

// The first loop: the one descent (index/descent.h) from record 0 down to the
// leaf where `key` belongs, keeping in the path where the key falls in each
// record and checking each record (once a transaction, for a path changed in
// place). Reads each record through `read(depth, record)`. Returns false,
// having changed nothing, when a node on the way holds the key. Throws
// ERROR_CORRUPT_INDEX on a record that this program cannot have written and
// on a stale left half (I3), ERROR_READ_SHORT on a child past the end of the
// file, and what `read` throws.
template <typename Read>
bool descendPath(InsertPath& path, const PlateKey& key, IndexFile& file, InsertObserver* observer,
                 Read&& read) {
  int expectedLevel = ROOT_LEVEL;
  ChildPlace place;
  bool duplicate = false;
  std::uint32_t pastEnd = 0;
  const DescentEnd end = patentes::descend(
      file, key, read,
      [&](const DescentLevel& level, const NodeView& node) {
        PathStep& step = path.steps[level.depth];
        path.depth = level.depth + 1;
        step.record = level.record;
        step.place = level.place;
        step.count = node.count();
        // A record once checked stays one that this program writes: only
        // the insertions of this transaction change it (a record put there
        // whole is checked again). Its bound is its parent's, which a file
        // of other origin may give it twice: that is checked each time.
        if (!path.inPlace || !file.checkedInTransaction(level.record)) {
          if (!isWrittenNode(node, expectedLevel)) {
            fail(ERROR_CORRUPT_INDEX);
          }
          if (path.inPlace) {
            file.markChecked(level.record);
          }
        }
        if (reachesPastItsBound(node, place)) {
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

// The descent of a path changed in place: each record viewed where it lies,
// in the transaction's table or the file's mapping, under the mapping's
// guard; nothing with a destructor is held while it reads.
bool descendInPlace(InsertPath& path, const PlateKey& key, IndexFile& file) {
  bool found = false;
  file.readInPlace([&] {
    found = descendPath(path, key, file, nullptr, [&](std::size_t depth, std::uint32_t record) {
      return file.viewRecordAt(record, path.steps[depth].copy);
    });
  });
  return found;
}

// The descent of a path changed in copies: each record copied into the path.
bool descendByCopies(InsertPath& path, const PlateKey& key, IndexFile& file,
                     InsertObserver* observer) {
  return descendPath(path, key, file, observer, [&](std::size_t depth, std::uint32_t record) {
    PathStep& step = path.steps[depth];
    file.readRecordAt(record, step.copy);
    step.bytes = &step.copy;
    step.right = &step.rightCopy;
    return NodeView(step.copy);
  });
}

// For a path changed in place: finds, from the leaf up, the first node with
// room (the others split, and the root grows when none has room), then takes
// in the transaction every record that the insertion changes and adds, so
// that nothing can fail once the first of them changes. Returns false for
// INSERT_FULL (a record it would add has no record number left), having
// taken nothing. Throws what IndexFile::makeRoomFor and recordToChange throw,
// having changed no record: those taken before stay held as the file has them.
bool takeRecordsInPlace(InsertPath& path, IndexFile& file) {
  std::size_t withRoom = path.depth;  // none
  for (std::size_t d = path.depth; d-- > 0;) {
    if (path.steps[d].count < MAX_KEYS) {
      withRoom = d;
      break;
    }
  }
  const bool grows = withRoom == path.depth;
  const std::size_t firstChanged = grows ? 0 : withRoom;
  const std::size_t splits = path.depth - firstChanged - (grows ? 0 : 1);
  const std::size_t added = splits + (grows ? 1 : 0);
  takeRecordCount(path, file);
  if (path.firstNew + added > MAX_RECORDS) {
    return false;
  }
  file.makeRoomFor(path.depth - firstChanged + added);
  for (std::size_t d = firstChanged; d < path.depth; ++d) {
    path.steps[d].bytes = &file.recordToChange(path.steps[d].record);
  }
  // Numbered as the changes number them: bottom up, then the root's copy.
  std::uint32_t next = path.firstNew;
  for (std::size_t d = path.depth; d-- > firstChanged + (grows ? 0 : 1);) {
    path.steps[d].right = &file.recordToAppend(next);
    file.markChecked(next++);
  }
  if (grows) {
    path.rootCopyBytes = &file.recordToAppend(next);
    file.markChecked(next);
  }
  return true;
}

// The node of `bytes`, decoded for an observer.
Node decoded(const NodeRecord& bytes) {
  Node node;
  decodeNode(bytes, node);
  return node;
}

// Makes record 0, once its left half is copied to `copyRecord`, a new root of
// one separator over that copy and the right record `rightRecord`.
void growRoot(InsertPath& path, const PlateKey& separator, std::uint16_t rightRecord) {
  NodeRecord& root = *path.steps[0].bytes;
  *path.rootCopyBytes = root;
  growRootRecord(root, separator, rightRecord, path.rootCopy);
  path.grew = true;
}

// The second loop: from the leaf up, places the pair in the first node with
// room, splitting each full node below it, and grows the root when every node
// on the path splits, editing the records that the path holds (in place or
// in copies). Returns INSERT_DONE, or INSERT_FULL when a record it would add
// has no record number left (for a path changed in place that was ruled out
// before).
InsertResult changeRecords(InsertPath& path, PlateKey key, std::uint16_t ref, const IndexFile& file,
                           InsertObserver* observer) {
  const auto full = [observer] {
    if (observer != nullptr) {
      observer->full();
    }
    return INSERT_FULL;
  };
  for (std::size_t d = path.depth; d-- > 0;) {
    PathStep& step = path.steps[d];
    step.changed = true;
    if (step.count < MAX_KEYS) {
      const std::size_t slot = placePairInRecord(*step.bytes, step.place.slot, key, ref);
      if (observer != nullptr) {
        observer->placed(d, step.record, decoded(*step.bytes), slot);
      }
      return INSERT_DONE;
    }
    takeRecordCount(path, file);
    if (path.nextNew >= MAX_RECORDS) {
      return full();
    }
    step.rightRecord = path.nextNew++;
    step.split = true;
    const RecordSplit split =
        splitRecord(*step.bytes, *step.right, step.rightRecord, step.place.slot, key, ref);
    if (observer != nullptr) {
      observer->split(d, step.record, decoded(*step.bytes), decoded(*step.right), step.rightRecord,
                      split.wentRight, split.separator);
    }
    key = split.separator;
    ref = static_cast<std::uint16_t>(step.rightRecord);
  }
  if (path.nextNew >= MAX_RECORDS) {
    return full();
  }
  path.rootCopy = path.nextNew++;
  if (path.rootCopyBytes == nullptr) {
    path.rootCopyBytes = &path.rootCopyRoom;
  }
  growRoot(path, key, ref);
  if (observer != nullptr) {
    observer->rootGrew(path.rootCopy, decoded(*path.steps[0].bytes));
  }
  return INSERT_DONE;
}

// For a path changed in copies, the third loop: appends the records that the
// insertion adds, bottom up, and then the copy of the old root when it grew;
// on a failure cuts the file back and rethrows. Then rewrites in place, top
// down, every record of the path that changed, record 0 first.
void writeCopies(const InsertPath& path, IndexFile& file) {
  try {
    for (std::size_t d = path.depth; d-- > 0;) {
      const PathStep& step = path.steps[d];
      if (step.split) {
        file.writeRecordAt(step.rightRecord, *step.right);
      }
    }
    if (path.grew) {
      file.writeRecordAt(path.rootCopy, *path.rootCopyBytes);
    }
  } catch (const RunError&) {
    // The write's error is the one the run reports, whether the cut works or
    // not. A cut that fails too leaves the records appended so far where no
    // node reaches them: the tree is as before, only the file is longer, and
    // a later split appends after them.
    static_cast<void>(file.truncate(path.firstNew));
    throw;
  }
  for (std::size_t d = 0; d < path.depth; ++d) {
    const PathStep& step = path.steps[d];
    if (step.changed) {
      file.writeRecordAt(step.record, *step.bytes);
    }
  }
}

}  // namespace

void writeFirstRoot(std::string_view key, DataRef ref, IndexFile& file) {
  Node root;
  root.level = 0;
  root.count = 1;
  root.keys[1] = PlateKey::fromText(key);
  root.ptrs[0] = 0;
  root.ptrs[1] = ref;
  file.writeNodeAt(0, root);
}

InsertResult insertKey(const PlateKey& key, DataRef ref, IndexFile& file,
                       InsertObserver* observer) {
  InsertPath path;
  path.inPlace = file.inTransaction() && observer == nullptr;
  if (path.inPlace) {
    if (!descendInPlace(path, key, file)) {
      return INSERT_DUPLICATE;
    }
    if (!takeRecordsInPlace(path, file)) {
      return INSERT_FULL;
    }
    return changeRecords(path, key, ref, file, nullptr);
  }
  if (!descendByCopies(path, key, file, observer)) {
    return INSERT_DUPLICATE;
  }
  if (changeRecords(path, key, ref, file, observer) == INSERT_FULL) {
    return INSERT_FULL;
  }
  writeCopies(path, file);
  return INSERT_DONE;
}

InsertResult insertKey(std::string_view key, DataRef ref, IndexFile& file,
                       InsertObserver* observer) {
  return insertKey(PlateKey::fromText(key), ref, file, observer);
}

}  // namespace patentes
