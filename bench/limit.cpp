/*
 * Times the storing of keys into an index held in memory, followed by its commit to disk through a
 * journal. Each iteration resets the records to the base, inserts key by key, then writes out what
 * changed. The two halves meet in the change marks: edits reach a record through change(), and
 * writeChanges picks the originals to journal and the records to write from those marks. An edit
 * that went round change() would be missing from both files.
 */
#include "bench/limit.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "bench/added_base.h"
#include "bench/bench_names.h"
#include "bench/workloads.h"
#include "index/descent.h"
#include "index/node_edit.h"

namespace patentes::bench {

namespace {

// One level of a descent: the record and where the key falls in it.
struct LevelOfPath {
  std::uint32_t record;
  KeyPlace place;
};

using PathInMemory = std::array<LevelOfPath, MAX_LEVELS>;

// Descends from record 0 to the leaf where `key` belongs, filling `path`.
// Returns the levels read. Throws std::logic_error when a node holds the key
// or the descent does not end at a leaf.
std::size_t descendInMemory(const RecordsInMemory& index, const PlateKey& key, PathInMemory& path) {
  std::size_t depth = 0;
  bool duplicate = false;
  std::uint32_t pastEnd = 0;
  const DescentEnd end = descend(
      index, key,
      [&index](std::size_t, std::uint32_t record) { return NodeView(index.record(record)); },
      [&](const DescentLevel& level, const NodeView&) {
        // The root lands in path[0] and the leaf in path[depth - 1]; insertOne walks back up by
        // these indexes.
        path[level.depth] = {level.record, level.place};
        depth = level.depth + 1;
        duplicate = level.place.equal;
        return !duplicate;
      },
      pastEnd);
  // Tested before the end of the descent, so that one stopped at an equal key is reported as a
  // duplicate whatever end it gives.
  if (duplicate) {
    throw std::logic_error("a distinct key was found in the index");
  }
  if (end != DescentEnd::LEAF) {
    throw std::logic_error("the index in memory is not a tree");
  }
  return depth;
}

// Record 0 must be appended before it can be changed. The pair goes into slot 1 of the key and
// reference arrays.
void writeFirstRootInMemory(RecordsInMemory& index, const KeyedRef& first) {
  Node root;
  root.count = 1;
  root.keys[1] = first.key;
  root.ptrs[1] = first.ref;
  index.append(1);
  encodeNode(root, index.change(0));
}

// Inserts one key. Returns false, having changed nothing, when the records
// it would add pass MAX_RECORDS.
bool insertOne(RecordsInMemory& index, const KeyedRef& pair) {
  PathInMemory path;
  const std::size_t depth = descendInMemory(index, pair.key, path);
  // The first level from the leaf up with room; 0 when every node is full.
  std::size_t withRoom = depth;
  // With three levels, a full leaf and a full parent under a root with room, this stops at
  // withRoom = 1.
  while (withRoom > 0 && NodeView(index.record(path[withRoom - 1].record)).count() >= MAX_KEYS) {
    --withRoom;
  }
  // One right record for each full level, plus the root's copy when all are full: 3 - 1 = 2 in the
  // example above, 3 + 1 = 4 with a full root.
  const std::uint32_t added =
      static_cast<std::uint32_t>(depth - withRoom) + (withRoom == 0 ? 1 : 0);
  // Tested before the first edit, so a refused key leaves no half-done split behind.
  if (index.size() + added > MAX_RECORDS) {
    return false;
  }
  std::uint32_t next = index.size();
  index.append(added);
  PlateKey key = pair.key;
  std::uint16_t ref = pair.ref;
  // Runs from the leaf up over the full levels. Each split hands its separator and the number of
  // its right record to the level above, as the pair to place there.
  for (std::size_t d = depth; d-- > withRoom;) {
    const std::uint32_t right = next++;
    const RecordSplit split = splitRecord(index.change(path[d].record), index.change(right), right,
                                          path[d].place.slot, key, ref);
    key = split.separator;
    ref = static_cast<std::uint16_t>(right);
  }
  // The pair is now the caller's own if the leaf had room, else the separator of the last split.
  if (withRoom > 0) {
    const LevelOfPath& level = path[withRoom - 1];
    placePairInRecord(index.change(level.record), level.place.slot, key, ref);
  } else {
    // The root was split too, and its left part is still in record 0. Descents start at record 0,
    // so that part moves to the last appended record before record 0 is rewritten as the new root.
    const std::uint32_t copy = next;
    index.change(copy) = index.record(0);
    growRootRecord(index.change(0), key, ref, copy);
  }
  return true;
}

void require(bool done, const char* what) {
  if (!done) {
    throw std::runtime_error(what);
  }
}

// One pwrite may store only part of the bytes, so the rest is tried again from where it stopped. A
// result of 0 counts as a failure, which keeps the loop from spinning.
void writeAll(int fd, const std::uint8_t* data, std::size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t wrote = ::pwrite(fd, data, size, offset);
    require(wrote > 0, "a write of the limit failed");
    data += wrote;
    size -= static_cast<std::size_t>(wrote);
    offset += wrote;
  }
}

// A descriptor open for reading and writing, closed with the object.
struct Descriptor {
  // Throws std::runtime_error when `path` cannot be opened with `flags`.
  Descriptor(const std::string& path, int flags)
      : fd(::open(path.c_str(), flags | O_CLOEXEC, 0666)) {
    require(fd >= 0, "a file of the limit could not be opened");
  }
  ~Descriptor() { ::close(fd); }
  // A copy would close the same descriptor a second time.
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int fd;
};

// Opens the index file of `limitCase` as the run starts: a copy of its base,
// or empty.
std::optional<Descriptor> openForRun(const LimitCase& limitCase) {
  if (!limitCase.basePath.empty()) {
    copyForRun(limitCase.basePath, limitCase.path);
  }
  // O_TRUNC only without a base: with one it would wipe the copy just put in place.
  return std::optional<Descriptor>(std::in_place, limitCase.path,
                                   O_RDWR | O_CREAT | (limitCase.basePath.empty() ? O_TRUNC : 0));
}

std::vector<NodeRecord> recordsOf(const std::string& path) {
  const std::vector<std::uint8_t> bytes = fileBytes(path);
  // The division drops a partial record at the end: 1300 bytes give 2 records.
  std::vector<NodeRecord> records(bytes.size() / NODE_SIZE);
  std::memcpy(records.data(), bytes.data(), records.size() * NODE_SIZE);
  return records;
}

}  // namespace

RecordsInMemory::RecordsInMemory() {
  // Growth within the reserved room moves nothing, so references from record() and change()
  // survive append().
  records_.reserve(MAX_RECORDS);
}

void RecordsInMemory::reset(const std::vector<NodeRecord>& base) {
  records_.assign(base.begin(), base.end());
  start_ = size();
  changed_.assign(start_, 0);
}

NodeRecord& RecordsInMemory::change(std::uint32_t r) {
  // Records from start_ on have no original to journal and no entry in changed_; writeChanges
  // takes them as changed by their number alone.
  if (r < start_) {
    changed_[r] = 1;
  }
  return records_[r];
}

void RecordsInMemory::append(std::uint32_t count) {
  records_.resize(records_.size() + count);
}

std::size_t insertInMemory(RecordsInMemory& index, const KeyedRef* keys, std::size_t count) {
  std::size_t stored = 0;
  // An empty index has no record 0 to descend from, so the first key bypasses insertOne.
  if (count > 0 && index.size() == 0) {
    writeFirstRootInMemory(index, keys[0]);
    stored = 1;
  }
  while (stored < count && insertOne(index, keys[stored])) {
    ++stored;
  }
  return stored;
}

void writeChanges(const RecordsInMemory& index, const std::vector<NodeRecord>& base, int journal,
                  int indexFile) {
  std::vector<std::uint8_t> entries(NODE_SIZE);  // the header's sector
  for (std::uint32_t r = 0; r < index.startRecords(); ++r) {
    if (index.changedBelowStart(r)) {
      // Entries are 4 + 512 bytes behind the header's 512, so the first starts at 512 and the
      // second at 1028.
      const std::size_t at = entries.size();
      entries.resize(at + sizeof r + NODE_SIZE);
      std::memcpy(entries.data() + at, &r, sizeof r);
      // The original comes from `base`, since `index` already holds the edited record; `base` must
      // be what reset() was given.
      std::memcpy(entries.data() + at + sizeof r, base[r].data(), NODE_SIZE);
    }
  }
  writeAll(journal, entries.data(), entries.size(), 0);
  // The originals must be on disk before the first of them is overwritten in the index file.
  require(::fdatasync(journal) == 0, "the limit's journal could not be synced");
  const auto changed = [&index](std::uint32_t r) {
    // The order matters: changed_ has no entry for a record at or past the start.
    return r >= index.startRecords() || index.changedBelowStart(r);
  };
  for (std::uint32_t r = 0; r < index.size();) {
    if (!changed(r)) {
      ++r;
      continue;
    }
    std::uint32_t end = r + 1;
    // With a start of 4, a size of 6 and record 1 changed, the runs are record 1 alone and then
    // records 4 and 5 together.
    while (end < index.size() && changed(end)) {
      ++end;
    }
    writeAll(indexFile, index.record(r).data(), std::size_t{end - r} * NODE_SIZE,
             static_cast<off_t>(std::uint64_t{r} * NODE_SIZE));
    r = end;
  }
  require(::fdatasync(indexFile) == 0, "the limit's index could not be synced");
}

void runLimit(benchmark::State& state, const LimitCase& limitCase) {
  const std::vector<NodeRecord> base =
      limitCase.basePath.empty() ? std::vector<NodeRecord>{} : recordsOf(limitCase.basePath);
  // Kept from run to run, as G's journal is: each run writes over the last.
  const Descriptor journal(limitCase.path + "-limit-journal", O_RDWR | O_CREAT);
  // Outside the loop, so that its room is reserved once and not in each iteration.
  RecordsInMemory index;
  bool checked = false;
  for (auto _ : state) {
    state.PauseTiming();
    index.reset(base);
    std::optional<Descriptor> file = openForRun(limitCase);
    state.ResumeTiming();
    const std::size_t stored = insertInMemory(index, limitCase.keys, limitCase.count);
    writeChanges(index, base, journal.fd, file->fd);
    state.PauseTiming();
    file.reset();
    const bool same =
        stored == limitCase.count && (checked || fileBytes(limitCase.path) == limitCase.gIndex());
    checked = true;
    state.ResumeTiming();
    if (!same) {
      state.SkipWithError("the limit left another index than G's");
      return;
    }
  }
  state.counters[KEYS_COUNTER] = static_cast<double>(limitCase.count);
  // Items are summed over all iterations, while the counter above gives the keys of one run.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * limitCase.count));
}

}  // namespace patentes::bench
