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

int compareKeys(const PlateKey& a, const PlateKey& b) {
  const std::size_t la = std::min<std::size_t>(a.length, PLATE_KEY_LENGTH);
  const std::size_t lb = std::min<std::size_t>(b.length, PLATE_KEY_LENGTH);
  const std::size_t shorter = std::min(la, lb);
  for (std::size_t i = 0; i < shorter; ++i) {
    if (a.chars[i] != b.chars[i]) {
      return a.chars[i] < b.chars[i] ? -1 : 1;
    }
  }
  return la == lb ? 0 : (la < lb ? -1 : 1);
}

}  // namespace patentes
