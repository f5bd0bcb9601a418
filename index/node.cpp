#include "index/node.h"

#include <utility>

namespace patentes {

namespace {

// Copies the 6 character bytes of a key slot; unrolled, since a node moves 56
// of them on every read and write.
template <std::size_t... I>
void copyKeyChars(const std::uint8_t* from, std::uint8_t* to, std::index_sequence<I...>) {
  ((to[I] = from[I]), ...);
}

void copyKeyChars(const std::uint8_t* from, std::uint8_t* to) {
  copyKeyChars(from, to, std::make_index_sequence<PLATE_KEY_LENGTH>{});
}

std::size_t keyOffset(std::size_t slot) {
  return KEYS_OFFSET + KEY_SLOT_SIZE * (slot - 1);
}
std::size_t ptrOffset(std::size_t slot) {
  return PTRS_OFFSET + PTR_SIZE * slot;
}

}  // namespace

void encodeNode(const Node& node, NodeRecord& record) {
  record[LEVEL_OFFSET] = node.level;
  record[COUNT_OFFSET] = node.count;
  for (std::size_t i = 1; i <= MAX_KEYS; ++i) {
    const std::size_t at = keyOffset(i);
    record[at] = node.keys[i].length;
    copyKeyChars(node.keys[i].chars.data(), record.data() + at + 1);
  }
  for (std::size_t k = 0; k <= MAX_KEYS; ++k) {
    const std::size_t at = ptrOffset(k);
    record[at] = static_cast<std::uint8_t>(node.ptrs[k] & 0xFF);
    record[at + 1] = static_cast<std::uint8_t>(node.ptrs[k] >> 8);
  }
  for (std::size_t b = 0; b < UNUSED_SIZE; ++b) {
    record[UNUSED_OFFSET + b] = node.unused[b];
  }
}

void decodeNode(const NodeRecord& record, Node& node) {
  node.level = record[LEVEL_OFFSET];
  node.count = record[COUNT_OFFSET];
  node.keys[0] = PlateKey{};
  for (std::size_t i = 1; i <= MAX_KEYS; ++i) {
    const std::size_t at = keyOffset(i);
    node.keys[i].length = record[at];
    copyKeyChars(record.data() + at + 1, node.keys[i].chars.data());
  }
  for (std::size_t k = 0; k <= MAX_KEYS; ++k) {
    const std::size_t at = ptrOffset(k);
    node.ptrs[k] = static_cast<std::uint16_t>(record[at] | (record[at + 1] << 8));
  }
  for (std::size_t b = 0; b < UNUSED_SIZE; ++b) {
    node.unused[b] = record[UNUSED_OFFSET + b];
  }
}

}  // namespace patentes
