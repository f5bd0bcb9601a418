#include "tests/support/tree_fixtures.h"

#include <algorithm>

#include "index/descent.h"
#include "index/insert.h"

namespace patentes::testing {

std::string plateKey(std::uint32_t i) {
  std::string key(6, ' ');
  key[5] = static_cast<char>('0' + i % 10);
  key[4] = static_cast<char>('0' + i / 10 % 10);
  key[3] = static_cast<char>('0' + i / 100 % 10);
  key[2] = static_cast<char>('A' + i / 1000 % 26);
  key[1] = static_cast<char>('A' + i / 26000 % 26);
  key[0] = static_cast<char>('A' + i / 676000 % 26);
  return key;
}

Node leafNode(std::initializer_list<std::pair<std::string_view, DataRef>> pairs, NodeAddress next) {
  Node node;
  node.ptrs[0] = next;
  for (const auto& [key, ref] : pairs) {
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
    node.ptrs[node.count] = node.count;
  }
  return node;
}

Node internalNode(std::uint8_t level, NodeAddress first,
                  std::initializer_list<std::pair<std::string_view, NodeAddress>> pairs) {
  Node node = leafNode({}, first);
  node.level = level;
  for (const auto& [key, child] : pairs) {
    ++node.count;
    node.keys[node.count] = PlateKey::fromText(key);
    node.ptrs[node.count] = child;
  }
  return node;
}

MemoryIndex::MemoryIndex() {
  io.file("index");
  file.bind("index");
  file.open();
}

void writeRecords(MemoryIndex& index, const std::vector<Node>& nodes) {
  auto& bytes = index.bytes();
  bytes.clear();
  for (const Node& node : nodes) {
    NodeRecord record;
    encodeNode(node, record);
    bytes.insert(bytes.end(), record.begin(), record.end());
  }
}

std::vector<Node> readRecords(MemoryIndex& index) {
  const auto& bytes = index.bytes();
  std::vector<Node> nodes(bytes.size() / NODE_SIZE);
  for (std::size_t r = 0; r < nodes.size(); ++r) {
    NodeRecord record;
    std::copy_n(bytes.begin() + static_cast<long>(r * NODE_SIZE), NODE_SIZE, record.begin());
    decodeNode(record, nodes[r]);
  }
  return nodes;
}

std::size_t insertAll(IndexFile& file, const std::vector<std::string>& keys) {
  std::size_t stored = 0;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const auto ref = static_cast<DataRef>(i + 1);
    if (file.size() == 0) {
      file.writeNodeAt(0, leafNode({{keys[i], ref}}));
      ++stored;
    } else if (insertKey(keys[i], ref, file) == INSERT_DONE) {
      ++stored;
    }
  }
  return stored;
}

long findKey(IndexFile& file, std::string_view text) {
  const SearchPath path = searchFromRoot(file, PlateKey::fromText(text));
  return path.found() ? path.ref : -1;
}

std::vector<std::string> chainKeys(IndexFile& file) {
  std::vector<std::string> keys;
  LeafWalk walk(file, file.size());
  do {
    const NodeView leaf = walk.leaf();
    for (std::size_t i = 1; i <= leaf.slotsInUse(); ++i) {
      keys.emplace_back(leaf.key(i).text());
    }
  } while (walk.next());
  return keys;
}

}  // namespace patentes::testing
