// RecordingFileIo: files in memory (MemoryFileIo) whose every change is
// recorded in the order made: each write with the bytes it stored, each cut,
// each sync of a file (and whether it failed), each creation of a file and
// each sync of a folder, and where a writer took and let go of a file's commit
// lock, with the file's content at that moment. A power-loss campaign builds
// from the record the files that the disk may hold at any moment of it
// (tests/support/crash_images.h). A chosen sync can be made to fail, and
// chosen writes.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "index/file_io.h"
#include "tests/support/forwarding_file_io.h"
#include "tests/support/memory_file_io.h"

namespace patentes::testing {

// One recorded change, or one moment of the commit lock.
struct FileChange {
  enum class Kind : std::uint8_t {
    WRITE,          // `bytes` stored at `offset` (what the write reported stored)
    TRUNCATE,       // the file cut (or grown) to `offset` bytes
    SYNC,           // a sync of the file; `failed` when it reported an error
    CREATE,         // an open with create made the file, empty
    FOLDER_SYNC,    // a sync of the folder that holds `path`
    COMMIT_LOCK,    // a writer took the file's commit lock
    COMMIT_UNLOCK,  // the writer let it go; `bytes` is the file's content then
  };
  Kind kind;
  std::string path;
  std::uint64_t offset = 0;
  std::vector<std::uint8_t> bytes;
  bool failed = false;
};

// Returns a short description of `change`, as "write index @1024 +512".
std::string describe(const FileChange& change);

class RecordingFileIo final : public ForwardingFileIo {
 public:
  using Files = std::map<std::string, MemoryFileIo::Bytes>;

  // The files, to fill before the recording starts and to read afterwards.
  MemoryFileIo& memory() { return memory_; }

  // Takes the files as they are now as the starting point, all of them on
  // the disk, and forgets what was recorded before.
  void startRecording();
  // The files when the recording started.
  const Files& startFiles() const { return start_; }
  // What was recorded since, in order.
  const std::vector<FileChange>& changes() const { return changes_; }

  // Makes `count` syncs of file `path` fail, from the `nth` one since the
  // recording started (1 for the first); a failed sync changes nothing.
  void failSyncs(const std::string& path, unsigned nth,
                 unsigned count = std::numeric_limits<unsigned>::max());
  // Makes the `nth` write since the recording started (1 for the first, of
  // all files) store only `stored` of its bytes and report that.
  void failWrite(unsigned nth, std::size_t stored) { failingWrites_[nth] = stored; }

  int open(const std::string& path, bool create) override;
  long write(int handle, const std::uint8_t* data, std::size_t size, std::uint64_t offset) override;
  bool truncate(int handle, std::uint64_t size) override;
  bool close(int handle) override;
  bool sync(int handle) override;
  bool syncFolder(const std::string& path) override;
  int commitLock(int handle, CommitLock request) override;

 protected:
  FileIo& inner() override { return memory_; }

 private:
  const std::string& pathOf(int handle) const { return paths_.at(handle); }
  void note(FileChange::Kind kind, const std::string& path, std::uint64_t offset = 0,
            std::vector<std::uint8_t> bytes = {}, bool failed = false);

  MemoryFileIo memory_;
  std::map<int, std::string> paths_;
  std::map<int, CommitLock> commitLocks_;  // the handles that hold it, and how
  Files start_;
  std::vector<FileChange> changes_;
  std::map<std::string, unsigned> syncs_;  // per path, since the recording started
  unsigned writes_ = 0;                    // since the recording started
  std::map<unsigned, std::size_t> failingWrites_;
  std::string failingPath_;
  unsigned failFrom_ = 0;
  unsigned failCount_ = 0;
};

}  // namespace patentes::testing
