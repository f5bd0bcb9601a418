// The limit of "G"'s work on this machine: the same keys stored by the same
// split rule (index/node_edit.h) into the index held in memory as its
// 512-byte records, then one write of the originals of the records below the
// start that changed to a journal file and one sync, then one write of each
// run of changed records to the index and one sync. It keeps no checksum, no
// table and no second copy of a record: what is left is the descent, the
// edits and the least I/O that a commit of them needs.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_keys.h"
#include "index/node.h"

namespace patentes::bench {

// An index held in memory: its records, room reserved for the most a file
// holds, so that a reference to one stays good while others are appended.
class RecordsInMemory {
 public:
  RecordsInMemory();

  // Takes `base` as the index and its start, nothing changed yet.
  void reset(const std::vector<NodeRecord>& base);

  // The whole records, as the descent (index/descent.h) asks.
  std::uint32_t size() const { return static_cast<std::uint32_t>(records_.size()); }
  std::uint32_t startRecords() const { return start_; }
  const NodeRecord& record(std::uint32_t r) const { return records_[r]; }
  // Record `r` to change: below the start it is marked for the journal.
  NodeRecord& change(std::uint32_t r);
  // Appends `count` records of zeros. Requires: size() + count <= MAX_RECORDS.
  void append(std::uint32_t count);
  // Whether record `r`, below the start, was changed.
  bool changedBelowStart(std::uint32_t r) const { return changed_[r] != 0; }

 private:
  std::vector<NodeRecord> records_;
  std::vector<std::uint8_t> changed_;  // per record below the start
  std::uint32_t start_ = 0;
};

// Stores `count` keys from `keys` into `index` as "G" does: into an empty
// index the first as a one-key leaf root, each further one placed by
// placePairInRecord, splitting each full node below the first with room
// (splitRecord; right records appended from the leaf up) and growing the
// root (growRootRecord, its copy appended last) when every node on the path
// is full. Stops at the first key that would need a record number past
// MAX_RECORDS, before changing anything for it. Returns the keys stored.
// Throws std::logic_error when a key is already there.
std::size_t insertInMemory(RecordsInMemory& index, const KeyedRef* keys, std::size_t count);

// The commit's I/O on the open descriptors: to `journal` at offset 0 one
// write of a sector of header and, for each record below the start that
// changed, its number and its original from `base`, and one fdatasync; then
// to `indexFile` one pwrite of each run of adjacent changed records, in
// record order, and one fdatasync. Throws std::runtime_error when a write or
// a sync fails.
void writeChanges(const RecordsInMemory& index, const std::vector<NodeRecord>& base, int journal,
                  int indexFile);

// One case of the limit beside G's loop.
struct LimitCase {
  std::string basePath;  // the index it starts from, or empty for a new index
  const KeyedRef* keys;  // the keys it stores
  std::size_t count;
  std::string path;  // the index file it writes
  // The bytes of the index file that G leaves for the same case.
  std::function<const std::vector<std::uint8_t>&()> gIndex;
};

// Times the limit of `limitCase`: each iteration, untimed, takes the base
// into memory and puts the base's file in place (a copy written and synced,
// or an empty file); then, timed, stores the keys and writes the commit.
// After the first iteration its file must be byte for byte G's, else the
// benchmark stops with an error: an index other than G's is no limit of it.
void runLimit(benchmark::State& state, const LimitCase& limitCase);

}  // namespace patentes::bench
