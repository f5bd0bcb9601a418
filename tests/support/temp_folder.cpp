/*
 * Makes a uniquely named directory with POSIX mkdtemp and deletes its whole tree on destruction,
 * passing over removal errors.
 */
#include "tests/support/temp_folder.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace patentes::testing {

TempFolder::TempFolder(std::string_view label) {
  std::string name = "patentes-" + std::string(label) + "-XXXXXX";
  std::replace(name.begin(), name.end(), '/', '-');
  std::string pattern = (std::filesystem::temp_directory_path() / name).string();
  // mkdtemp replaces the six X's in place, so `pattern` holds the real name only after it
  // succeeds.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::filesystem::filesystem_error("mkdtemp", pattern,
                                            std::error_code(errno, std::generic_category()));
  }
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace patentes::testing
