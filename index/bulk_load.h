// BulkBuilder: builds the tree of an empty index bottom up from keys that come
// in ascending order, as a dump of an index lists them.
//
// Keys are packed into full leaves (56 keys), written at records 1, 2, ...
// as they fill, each linked to the next; at the end the internal levels are
// made from the leaves' least keys, full as well (57 children), the root at
// record 0. On each level the last node, which may be short, takes enough
// entries from the one before it to hold its legal minimum (28 keys in a leaf,
// 28 children in an internal node), so the tree is sound in every property
// the verifier checks. Full nodes are what lets a dump of a full index (about
// 2.48 million keys) load back into one file: keys inserted one by one in
// ascending order leave every leaf half full. The price comes later: the
// first key inserted into a full leaf splits it, so random insertions after
// a bulk load split nearly every node they touch once.
//
// Memory: two leaves, one entry (a key and a record number) per node of the
// tree, and the records themselves go through the file's transaction.
#pragma once

#include <cstdint>
#include <vector>

#include "index/index_file.h"
#include "index/node.h"

namespace patentes {

class BulkBuilder {
 public:
  // What add did with a key.
  enum class Added : std::uint8_t {
    STORED,        // the key is in the tree that finish writes
    DUPLICATE,     // equal to the last key: nothing changed
    OUT_OF_ORDER,  // below the last key: nothing changed; finish, then insert it
    FULL,          // the tree would pass MAX_RECORDS records: nothing changed
  };

  // Requires: `file` is open, empty and in a transaction.
  explicit BulkBuilder(IndexFile& file);

  // Adds `key` with `ref` after the keys added so far.
  Added add(const PlateKey& key, DataRef ref);

  // Writes what is still in memory and the levels above the leaves, the root
  // as record 0. Returns the keys stored. Requires: called once, after which
  // add may not be called. Throws RunError as IndexFile::writeNodeAt.
  std::uint64_t finish();

 private:
  // One node of a level as the level above sees it.
  struct Entry {
    PlateKey least;  // the least key below it
    NodeAddress record;
  };

  // Records that a tree of `leaves` leaves takes, the root included.
  static std::uint32_t recordsFor(std::uint32_t leaves);
  void closeLeaf();
  void writeLeaf(Node& leaf, NodeAddress next);
  std::vector<Entry> buildLevel(const std::vector<Entry>& below, std::uint8_t level, bool root);

  IndexFile& file_;
  std::vector<Entry> leaves_;     // every leaf so far, the last two not written yet
  std::vector<Node> pending_;     // the last two leaves, the open one last
  std::uint32_t nextRecord_ = 1;  // record 0 is the root's
  std::uint64_t keys_ = 0;
  bool finished_ = false;
};

}  // namespace patentes
