/*
 * Builds index trees as vectors of Node, where a node's position is its record number, and carries
 * them between decoded nodes, encoded records of NODE_SIZE bytes, and index files in memory or on
 * disk. A tree is either laid out directly or grown by insertion into an open IndexFile. The
 * builders share one layout: entries start at slot 1, while ptrs[0] holds the next leaf in a leaf
 * and the leftmost child in an internal node. Keys are read back by a search from the root or by a
 * walk along the leaf chain.
 */
#include "tests/support/tree_fixtures.h"

#include "runtime/run_error.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "index/descent.h"
#include "index/insert.h"
#include "index/journal.h"

namespace patentes::testing {

namespace {

// Divides `items` into as few nodes of at most `perNode` as will hold them,
// their sizes differing by one at most.
void spreadEvenly(std::size_t items, std::size_t perNode, std::vector<std::size_t>& sizes) {
  // Rounds up, so 57 items at 56 per node need 2 nodes; the base size is then 28 and the remainder
  // of 1 makes the sizes 29 and 28. The node count divides below, so `items` must be at least 1.
  const std::size_t nodes = (items + perNode - 1) / perNode;
  sizes.assign(nodes, items / nodes);
  for (std::size_t i = 0; i < items % nodes; ++i) {
    ++sizes[i];
  }
}

}  // namespace

std::string plateKey(std::uint32_t i) {
  // Digits are filled from the right, the last three in base 10 and the first three in base 26, so
  // text order follows number order: 1000 gives "AAB000". From 17,576,000 on the keys start over
  // at "AAA000".
  std::string key(6, ' ');
  key[5] = static_cast<char>('0' + i % 10);
  key[4] = static_cast<char>('0' + i / 10 % 10);
  key[3] = static_cast<char>('0' + i / 100 % 10);
  key[2] = static_cast<char>('A' + i / 1000 % 26);
  key[1] = static_cast<char>('A' + i / 26000 % 26);
  key[0] = static_cast<char>('A' + i / 676000 % 26);
  return key;
}

std::vector<std::string> plateKeys(std::uint32_t first, std::size_t count, std::uint32_t step) {
  std::vector<std::string> keys;
  keys.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    keys.push_back(plateKey(first + static_cast<std::uint32_t>(i) * step));
  }
  return keys;
}

Node leafNode(std::initializer_list<std::pair<std::string_view, DataRef>> pairs, NodeAddress next) {
  Node node;
  node.ptrs[0] = next;
  for (const auto& [key, ref] : pairs) {
    // The count goes up before the slot is written, so the first pair lands in slot 1 and ptrs[0]
    // keeps the link to the next leaf.
    ++node.count;
    node.keys[node.count] = PlateKey::fromText(key);
    node.ptrs[node.count] = ref;
  }
  return node;
}

Node leafOf(const std::vector<std::string>& keys, NodeAddress next) {
  Node node;
  node.ptrs[0] = next;
  for (const auto& key : keys) {
    ++node.count;
    node.keys[node.count] = PlateKey::fromText(key);
    // The count already includes this key, so keys[0] gets DataRef 1.
    node.ptrs[node.count] = node.count;
  }
  return node;
}

Node internalNode(std::uint8_t level, NodeAddress first,
                  std::initializer_list<std::pair<std::string_view, NodeAddress>> pairs) {
  // An empty leaf with `first` as its link already has the leftmost child in ptrs[0]; only the
  // level and the pairs remain to be set.
  Node node = leafNode({}, first);
  node.level = level;
  for (const auto& [key, child] : pairs) {
    ++node.count;
    node.keys[node.count] = PlateKey::fromText(key);
    node.ptrs[node.count] = child;
  }
  return node;
}

std::vector<Node> twoLevelTree() {
  // Each separator equals the least key of the leaf to its right, and the addresses 1 to 3 hold
  // only while the nodes stay at these positions in the vector.
  return {internalNode(1, 1, {{plateKey(100), 2}, {plateKey(200), 3}}), leafOf(plateKeys(0, 28), 2),
          leafOf(plateKeys(100, 28), 3), leafOf(plateKeys(200, 28), 0)};
}

MemoryIndex::MemoryIndex() {
  io.file("index");
  file.bind("index");
  file.open();
}

NodeRecord recordOf(const Node& node) {
  NodeRecord record;
  encodeNode(node, record);
  return record;
}

void writeRecords(MemoryIndex& index, const std::vector<Node>& nodes) {
  auto& bytes = index.bytes();
  // Without this the new records would follow the old ones, and their addresses would be wrong.
  bytes.clear();
  for (const Node& node : nodes) {
    NodeRecord record;
    encodeNode(node, record);
    bytes.insert(bytes.end(), record.begin(), record.end());
  }
}

std::vector<Node> readRecords(MemoryIndex& index) {
  const auto& bytes = index.bytes();
  // The division drops an incomplete record at the end.
  std::vector<Node> nodes(bytes.size() / NODE_SIZE);
  for (std::size_t r = 0; r < nodes.size(); ++r) {
    NodeRecord record;
    std::copy_n(bytes.begin() + static_cast<long>(r * NODE_SIZE), NODE_SIZE, record.begin());
    decodeNode(record, nodes[r]);
  }
  return nodes;
}

std::vector<std::uint8_t> readFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFileBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

void writeDoneJournal(const std::filesystem::path& indexPath) {
  JournalHeaderBytes header;
  encodeJournalHeader({JOURNAL_DONE, 0, 0, 1}, header);
  // Starts as zeros, so whatever the encoded header does not cover stays zero.
  std::vector<std::uint8_t> bytes(JOURNAL_HEADER_SIZE, 0);
  std::copy(header.begin(), header.end(), bytes.begin());
  writeFileBytes(journalPathFor(indexPath.string()), bytes);
}

std::vector<std::uint8_t> recordBytes(const std::vector<Node>& nodes) {
  std::vector<std::uint8_t> bytes(nodes.size() * NODE_SIZE);
  for (std::size_t r = 0; r < nodes.size(); ++r) {
    NodeRecord record;
    encodeNode(nodes[r], record);
    std::copy(record.begin(), record.end(), bytes.begin() + static_cast<long>(r * NODE_SIZE));
  }
  return bytes;
}

std::vector<Node> buildTree(std::uint32_t keyCount,
                            const std::function<std::string(std::uint32_t)>& keyAt,
                            std::size_t leafFill, std::size_t internalFill) {
  // Record 0 is held for the root; every other node is appended as it is
  // made, so the node made last, the root, moves into record 0 at the end.
  std::vector<Node> records(1);
  std::vector<std::pair<NodeAddress, PlateKey>> level;  // record and least key

  std::vector<std::size_t> sizes;
  spreadEvenly(keyCount, leafFill, sizes);
  // Runs on across the leaves, so keyAt is asked for each index once, in ascending order.
  std::uint32_t next = 0;
  for (std::size_t j = 0; j < sizes.size(); ++j) {
    Node leaf;
    for (std::size_t i = 0; i < sizes[j]; ++i, ++next) {
      ++leaf.count;
      leaf.keys[leaf.count] = PlateKey::fromText(keyAt(next));
      // Stays within 1 to 65535: key 65534 gets 65535 and key 65535 gets 1 again.
      leaf.ptrs[leaf.count] = static_cast<DataRef>(next % 65535 + 1);
    }
    const auto record = static_cast<NodeAddress>(records.size());
    // Leaves are appended one after another with nothing between them, so the next leaf is always
    // the next record; 0 ends the chain.
    leaf.ptrs[0] = j + 1 < sizes.size() ? static_cast<NodeAddress>(record + 1) : 0;
    level.emplace_back(record, leaf.keys[1]);
    records.push_back(leaf);
  }
  // Each pass builds the parents of `level` until one node is left. With 100 keys and a leafFill
  // of 50, leaves at records 1 and 2 get one parent, appended as record 3, whose only separator is
  // key 50.
  for (std::uint8_t height = 1; level.size() > 1; ++height) {
    std::vector<std::pair<NodeAddress, PlateKey>> above;
    // A node with n separators has n + 1 children, hence the extra one.
    spreadEvenly(level.size(), internalFill + 1, sizes);
    std::size_t child = 0;
    for (const std::size_t children : sizes) {
      Node node;
      node.level = height;
      node.ptrs[0] = level[child].first;
      // The first child's least key is not stored in this node; it goes up with the node's
      // address, to become its separator in the level above unless it is leftmost there too.
      const PlateKey least = level[child].second;
      for (std::size_t i = 1; i < children; ++i) {
        ++node.count;
        node.keys[node.count] = level[child + i].second;
        node.ptrs[node.count] = level[child + i].first;
      }
      child += children;
      above.emplace_back(static_cast<NodeAddress>(records.size()), least);
      records.push_back(node);
    }
    level = std::move(above);
  }
  // No node points to the root and it lies last, so moving it leaves every other address valid.
  records.front() = records.back();
  records.pop_back();
  if (records.front().level == 0) {
    records.front().ptrs[0] = 0;  // a leaf root is the only leaf
  }
  return records;
}

void writeIndexFile(const std::filesystem::path& path, const std::vector<Node>& nodes,
                    std::size_t extraBytes) {
  std::vector<std::uint8_t> bytes = recordBytes(nodes);
  bytes.resize(bytes.size() + extraBytes);
  writeFileBytes(path, bytes);
}

std::size_t insertAll(IndexFile& file, const std::vector<std::string>& keys) {
  // DataRefs follow the position in `keys`, so a refused duplicate still uses up its number. The
  // views point into `keys`, which outlives the call.
  return insertKeys(
             file, keys.size(), [&](std::size_t i) -> std::string_view { return keys[i]; },
             [](std::size_t i) { return static_cast<DataRef>(i + 1); })
      .stored;
}

long findKey(IndexFile& file, std::string_view text) {
  const SearchPath path = searchFromRoot(file, PlateKey::fromText(text));
  // -1 cannot be mistaken for a DataRef given out by insertAll or buildTree, as those start at 1.
  return path.found() ? path.ref : -1;
}

std::vector<std::string> chainKeys(IndexFile& file) {
  std::vector<std::string> keys;
  LeafWalk walk(file, file.size());
  // The walk already stands on a leaf before the first next(), so that leaf is read first.
  do {
    const NodeView leaf = walk.leaf();
    for (std::size_t i = 1; i <= leaf.slotsInUse(); ++i) {
      // Copies the text into a string of its own, so the result does not depend on the leaf view
      // once the walk moves on.
      keys.emplace_back(leaf.key(i).text());
    }
  } while (walk.next());
  return keys;
}

int tryCreateEmptyIndex(IndexFile& file) {
  if (const int code = file.tryOpenOrCreate(); code != 0) {
    return code;
  }
  if (!file.truncate(0)) {
    // The open succeeded, so a failed cut must close the file again before the error is returned.
    file.close();
    return ERROR_WRITE_SHORT;
  }
  return 0;
}

void createEmptyIndex(IndexFile& file) {
  if (const int code = tryCreateEmptyIndex(file); code != 0) {
    fail(static_cast<std::uint8_t>(code));
  }
}

}  // namespace patentes::testing
