/*
 * Builds, throws and formats run-time errors, packing the place of failure into two 16-bit
 * numbers.
 */
#include "runtime/run_error.h"

#include <cstdio>
#include <string_view>

namespace patentes {

namespace {

// A stable 16-bit number for a source file: FNV-1a over its base name, folded.
std::uint16_t sourceNumber(std::string_view path) {
  // Dropping the directory keeps the number the same wherever the sources lie.
  const auto slash = path.find_last_of('/');
  if (slash != std::string_view::npos) {
    path.remove_prefix(slash + 1);
  }
  std::uint32_t hash = 2166136261u;
  for (const char c : path) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return static_cast<std::uint16_t>(hash ^ (hash >> 16));
}

}  // namespace

RunError runErrorHere(std::uint8_t code, std::source_location where) {
  return {code, sourceNumber(where.file_name()), static_cast<std::uint16_t>(where.line())};
}

void fail(std::uint8_t code, std::source_location where) {
  // Passing `where` on keeps the caller's place; omitted, it would name this line.
  throw runErrorHere(code, where);
}

std::string formatRunError(const RunError& error) {
  // The text takes 31 characters and the terminator, within the 40.
  char text[40];
  std::snprintf(text, sizeof text, "Runtime error %03u at %04X:%04X.", unsigned{error.code},
                unsigned{error.segment}, unsigned{error.offset});
  return text;
}

}  // namespace patentes
