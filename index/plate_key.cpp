/*
 * Builds keys from text, converts them to numbers that sort in key order and back, and tests their
 * form, capping a length before it bounds a read.
 */
#include "index/plate_key.h"

#include <algorithm>

namespace patentes {

PlateKey PlateKey::fromText(std::string_view text) {
  PlateKey key;
  key.length = static_cast<std::uint8_t>(std::min(text.size(), PLATE_KEY_LENGTH));
  std::copy_n(text.begin(), key.length, key.chars.begin());
  return key;
}

std::string_view PlateKey::text() const {
  return {reinterpret_cast<const char*>(chars.data()),
          std::min<std::size_t>(length, PLATE_KEY_LENGTH)};
}

std::uint64_t rankOf(const PlateKey& key) {
  const std::size_t length = std::min<std::size_t>(key.length, PLATE_KEY_LENGTH);
  std::uint64_t rank = 0;
  for (std::size_t i = 0; i < PLATE_KEY_LENGTH; ++i) {
    rank = (rank << 8) | (i < length ? key.chars[i] : 0u);
  }
  // The length breaks the tie that zero fill leaves: "A" and "A" followed by a zero byte differ
  // only here.
  return (rank << 16) | length;
}

PlateKey keyOfRank(std::uint64_t rank) {
  PlateKey key;
  key.length = static_cast<std::uint8_t>(rank & 0xFF);
  for (std::size_t i = 0; i < PLATE_KEY_LENGTH; ++i) {
    // Character 0 sits at bit 56, character 5 at bit 16.
    key.chars[i] = static_cast<std::uint8_t>(rank >> (56 - 8 * i));
  }
  return key;
}

bool isPlateKey(const PlateKey& key) {
  if (key.length != PLATE_KEY_LENGTH) {
    return false;
  }
  for (std::size_t i = 0; i < PLATE_KEY_LENGTH; ++i) {
    const unsigned c = key.chars[i];
    // Unsigned subtraction wraps, so one comparison also rejects characters below the range: '@' -
    // 'A' becomes huge.
    if (i < 3 ? c - 'A' >= 26u : c - '0' >= 10u) {
      return false;
    }
  }
  return true;
}

}  // namespace patentes
