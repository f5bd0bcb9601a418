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

}  // namespace patentes
