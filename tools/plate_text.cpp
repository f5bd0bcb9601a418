#include "tools/plate_text.h"

#include "index/plate_key.h"

namespace patentes {

bool isPlate(std::string_view text) {
  if (text.size() != PLATE_KEY_LENGTH) {
    return false;
  }
  for (std::size_t i = 0; i < PLATE_KEY_LENGTH; ++i) {
    const char c = text[i];
    const bool fits = i < 3 ? (c >= 'A' && c <= 'Z') : (c >= '0' && c <= '9');
    if (!fits) {
      return false;
    }
  }
  return true;
}

std::string notAPlate(std::string_view text) {
  // Built by appending: g++ 12 at -O3 takes a chain of + for an overlapping
  // copy and stops the Release build (-Werror=restrict).
  std::string message = "\"";
  message += text;
  message += "\" ";
  message += NOT_A_PLATE;
  return message;
}

}  // namespace patentes
