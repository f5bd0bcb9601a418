/*
 * Makes a uniquely named temporary directory and removes it with its contents on destruction.
 */
#include "bench/scratch_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <system_error>

namespace patentes::bench {

ScratchDir::ScratchDir() {
  // mkdtemp replaces the X's in place, so afterwards `pattern` holds the real name.
  std::string pattern = (std::filesystem::temp_directory_path() / "patentes-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::filesystem::filesystem_error("mkdtemp", pattern,
                                            std::error_code(errno, std::generic_category()));
  }
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  // Taking an error code keeps remove_all from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDir::file(const std::string& name) const {
  return (path_ / name).string();
}

}  // namespace patentes::bench
