// A directory of its own in the system's temporary folder for the files that
// the benchmarks write; removed with everything in it at the end.
#pragma once

#include <filesystem>
#include <string>

namespace patentes::bench {

class ScratchDir {
 public:
  // Creates a fresh directory; throws std::filesystem::filesystem_error when
  // it cannot.
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // Returns the path of the file `name` inside the directory.
  std::string file(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

}  // namespace patentes::bench
