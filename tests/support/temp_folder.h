// TempFolder: a folder of its own in the system's temporary directory
// (TMPDIR) for the files of one test, campaign or benchmark run, removed with
// everything in it when the object goes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace patentes::testing {

class TempFolder {
 public:
  // Creates a fresh folder named patentes-<label>-XXXXXX (a '/' in `label`
  // becomes '-'). Throws std::filesystem::filesystem_error when it cannot.
  explicit TempFolder(std::string_view label);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Returns the path of `name` inside the folder.
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace patentes::testing
