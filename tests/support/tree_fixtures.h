// Fixture helpers for index files: node builders, record writers and readers,
// and searches from record 0.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "index/index_file.h"
#include "index/node.h"
#include "tests/support/memory_file_io.h"

namespace patentes::testing {

// The i-th of 17,576,000 plate keys in key order: 0 is "AAA000", 1 "AAA001".
std::string plateKey(std::uint32_t i);

// A leaf of the given (key, DataRef) pairs, in the order given.
Node leafNode(std::initializer_list<std::pair<std::string_view, DataRef>> pairs,
              NodeAddress next = 0);
// A leaf of `keys` with DataRef i + 1 for keys[i].
Node leafOf(const std::vector<std::string>& keys, NodeAddress next = 0);
// An internal node of `level` whose leftmost child is `first`, then the
// (separator, child) pairs.
Node internalNode(std::uint8_t level, NodeAddress first,
                  std::initializer_list<std::pair<std::string_view, NodeAddress>> pairs);

// An index file held in memory under the name "index", open.
struct MemoryIndex {
  MemoryIndex();
  MemoryFileIo io;
  IndexFile file{io};
  MemoryFileIo::Bytes& bytes() { return io.file("index"); }
};

// Replaces the content of the index with `nodes` as records 0, 1, ...
void writeRecords(MemoryIndex& index, const std::vector<Node>& nodes);
// Returns every whole record of the index, decoded.
std::vector<Node> readRecords(MemoryIndex& index);

// Inserts every key with DataRef i + 1 through insertKey, writing the first
// root itself when the file is empty. Returns how many were stored.
std::size_t insertAll(IndexFile& file, const std::vector<std::string>& keys);

// Searches `key` with searchFromRoot. Returns its DataRef, or -1 when the
// search does not find it.
long findKey(IndexFile& file, std::string_view key);

// Returns the keys of the leaf chain in chain order, from the leftmost leaf,
// with LeafWalk (which throws as it does).
std::vector<std::string> chainKeys(IndexFile& file);

}  // namespace patentes::testing
