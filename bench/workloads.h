// The index files and key sequences that the benchmarks work on, each built
// once per run, untimed, and checked with the tree check before use.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/bench_keys.h"
#include "bench/io_trace.h"
#include "index/index_file.h"
#include "operations/generate.h"
#include "tests/support/temp_folder.h"

namespace patentes::bench {

using testing::TempFolder;

// The seed of every key sequence: runs are reproducible.
inline constexpr std::uint32_t KEY_SEED = 20261222;

// Stores `keys` into the empty, open `file` as the "G" command does: the first
// as a one-key leaf root written at record 0, the others through insertKey.
// Stops at the first INSERT_FULL. Returns the number of keys stored. Throws
// RunError as insertKey does, and std::logic_error on a duplicate.
std::size_t growIndex(IndexFile& file, const std::vector<KeyedRef>& keys);

// Stores `count` keys from `keys` into the open `file` as the "G" command
// does, with its transactions: one begins; an empty file gets the first key
// as its one-key root leaf; each further key goes in through insertKey; after
// a whole insertion, looked at once in 256, the transaction is committed and
// the next one begun once a second of work has gone into it; the last one is
// committed at the end. Stops at the first INSERT_FULL. Requires: the journal
// is open (prepareForWriting) and no transaction is. Returns the number of
// keys stored. Throws RunError as insertKey and commit do, and
// std::logic_error on a duplicate; the transaction under way is then undone.
std::size_t generateCommitted(IndexFile& file, const KeyedRef* keys, std::size_t count,
                              std::chrono::milliseconds interval = COMMIT_INTERVAL);

// Stores `count` keys from `keys` by generateCommitted into `file`, bound to
// `path` and open as it stands, readies its journal first (prepareForWriting),
// closes it, and returns the bytes that G leaves in the file. Throws as
// generateCommitted does, and std::runtime_error when a key is not stored.
std::vector<std::uint8_t> committedIndexBytes(IndexFile& file, const std::string& path,
                                              const KeyedRef* keys, std::size_t count);

// The whole content of the file at `path` (empty when it cannot be read).
std::vector<std::uint8_t> fileBytes(const std::string& path);

// Throws std::runtime_error unless the index in `file` is sound and holds
// `keys` keys.
void requireSound(IndexFile& file, std::size_t keys);

// A growth of an index from empty to `target` keys, or to capacity.
struct Growth {
  std::vector<KeyedRef> keys;  // the keys that fit, in insertion order
  IoTrace trace;               // every record transfer of the growth
  std::uint32_t records = 0;   // records of the grown file
  bool full = false;           // the file reached capacity before `target`
};

// Returns the growth to `target` keys, recorded with one untimed run on the
// file `path` and checked sound. Built on first use, then kept. Throws
// std::runtime_error when the grown tree is not sound.
const Growth& growthTo(std::size_t target, const std::string& path);

// Returns the path of an index file filled to capacity (65,536 records) in
// `dir`, built on first use and checked sound. Throws std::runtime_error when
// it does not come out full and sound.
const std::string& fullIndexFile(const TempFolder& dir);

// The record count at which the nearly full index was taken: room is left for
// tens of thousands of keys more.
inline constexpr std::uint32_t NEARLY_FULL_RECORDS = 62'000;

// Returns the path of the index as it stood, on the way to the full one, when
// it first held NEARLY_FULL_RECORDS records. Built with the full index.
const std::string& nearlyFullIndexFile(const TempFolder& dir);

}  // namespace patentes::bench
