// Index trees and files for the tests, the campaigns and the benchmarks: node
// builders, whole trees built directly or through insertKey, record writers
// and readers in memory and on disk, and searches from record 0.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "index/index_file.h"
#include "index/insert.h"
#include "index/node.h"
#include "tests/support/memory_file_io.h"

namespace patentes::testing {

// The i-th of 17,576,000 plate keys in key order: 0 is "AAA000", 1 "AAA001".
std::string plateKey(std::uint32_t i);
// The `count` keys plateKey(first), plateKey(first + step), ... in that order.
std::vector<std::string> plateKeys(std::uint32_t first, std::size_t count, std::uint32_t step = 1);

// A leaf of the given (key, DataRef) pairs, in the order given.
Node leafNode(std::initializer_list<std::pair<std::string_view, DataRef>> pairs,
              NodeAddress next = 0);
// A leaf of `keys` with DataRef i + 1 for keys[i].
Node leafOf(const std::vector<std::string>& keys, NodeAddress next = 0);
// An internal node of `level` whose leftmost child is `first`, then the
// (separator, child) pairs.
Node internalNode(std::uint8_t level, NodeAddress first,
                  std::initializer_list<std::pair<std::string_view, NodeAddress>> pairs);

// A two-level tree at the fill bounds: a root of the two separators
// plateKey(100) and plateKey(200) over three leaves of 28 keys (plateKey 0..,
// 100.., 200..) at records 1, 2 and 3, chained in that order.
std::vector<Node> twoLevelTree();

// An index file held in memory under the name "index", open.
struct MemoryIndex {
  MemoryIndex();
  MemoryFileIo io;
  IndexFile file{io};
  MemoryFileIo::Bytes& bytes() { return io.file("index"); }
};

// Opens the file that `file` is bound to as tryOpenOrCreate does, then cuts
// it to length 0: a fresh empty index of the tests' and benchmarks' own (the
// program never cuts an index). Returns 0 or the error number of the open
// (ERROR_INDEX_LOCKED when another open holds it), 101 when the cut fails.
int tryCreateEmptyIndex(IndexFile& file);
// As tryCreateEmptyIndex, but a failure throws RunError with its number.
void createEmptyIndex(IndexFile& file);

// Replaces the content of the index with `nodes` as records 0, 1, ...
void writeRecords(MemoryIndex& index, const std::vector<Node>& nodes);
// Returns every whole record of the index, decoded.
std::vector<Node> readRecords(MemoryIndex& index);

// The 512 bytes of `node`, encoded.
NodeRecord recordOf(const Node& node);
// The records of `nodes` as the bytes of an index file.
std::vector<std::uint8_t> recordBytes(const std::vector<Node>& nodes);

// The whole content of the file at `path`; empty when it cannot be read.
std::vector<std::uint8_t> readFileBytes(const std::filesystem::path& path);
// Replaces the content of the file at `path` with `bytes`.
void writeFileBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
// Writes beside the index at `indexPath` a journal that is done, as a commit
// leaves it: for runs that measure or test an index whose journal exists.
void writeDoneJournal(const std::filesystem::path& indexPath);
// Writes `nodes` as records 0, 1, ... of the index file at `path`, followed by
// `extraBytes` zero bytes.
void writeIndexFile(const std::filesystem::path& path, const std::vector<Node>& nodes,
                    std::size_t extraBytes = 0);

// A sound tree of `keyCount` keys, keyAt(0) < keyAt(1) < ..., each key i with
// DataRef i % 65535 + 1: leaves of `leafFill` keys and internal nodes of
// `internalFill` separators (spread evenly, so a level's last node is not left
// short), the root at record 0, the leaves chained in order. Requires
// 28 <= leafFill <= 56 and 27 <= internalFill <= 56.
std::vector<Node> buildTree(std::uint32_t keyCount,
                            const std::function<std::string(std::uint32_t)>& keyAt,
                            std::size_t leafFill, std::size_t internalFill);

// What insertKeys did.
struct InsertedKeys {
  std::size_t stored = 0;      // keys stored
  std::size_t duplicates = 0;  // keys refused as already present
  bool full = false;           // it stopped at an INSERT_FULL
};

// Stores `count` keys as "G" does, key i being keyAt(i) (a text) with
// DataRef refAt(i): into an empty file the first as a one-key leaf root at
// record 0, then the others through insertKey. Stops at the first
// INSERT_FULL. Throws RunError as insertKey does. A template, so that a
// benchmark's timed growth makes no call but insertKey's.
template <typename KeyAt, typename RefAt>
InsertedKeys insertKeys(IndexFile& file, std::size_t count, const KeyAt& keyAt,
                        const RefAt& refAt) {
  InsertedKeys done;
  std::size_t i = 0;
  if (count > 0 && file.size() == 0) {
    writeFirstRoot(keyAt(0), refAt(0), file);
    done.stored = 1;
    i = 1;
  }
  for (; i < count; ++i) {
    const InsertResult result = insertKey(keyAt(i), refAt(i), file);
    if (result == INSERT_FULL) {
      done.full = true;
      break;
    }
    ++(result == INSERT_DONE ? done.stored : done.duplicates);
  }
  return done;
}

// insertKeys of `keys`, with DataRef i + 1 for keys[i]. Returns how many were
// stored.
std::size_t insertAll(IndexFile& file, const std::vector<std::string>& keys);

// Searches `key` with searchFromRoot. Returns its DataRef, or -1 when the
// search does not find it.
long findKey(IndexFile& file, std::string_view key);

// Returns the keys of the leaf chain in chain order, from the leftmost leaf,
// with LeafWalk (which throws as it does).
std::vector<std::string> chainKeys(IndexFile& file);

}  // namespace patentes::testing

namespace patentes {

// True when `a` and `b` are the same key in the key order. The program
// compares keys with compareKeys alone; this one is for the tests, and lies
// beside the key order in namespace patentes, where they call it unqualified.
inline bool keysEqual(const PlateKey& a, const PlateKey& b) {
  return compareKeys(a, b) == 0;
}

}  // namespace patentes
