// CrashImages: the files that the disk may hold after a power loss at any
// moment of a recording (tests/support/recording_file_io.h).
//
// What is assumed of the disk is what the code under test assumes of it: a
// sync that returns true has put every change made to that file before it on
// the disk; a folder sync has put there every file created in that folder
// before it; a write changes no byte that it does not cover; a 512-byte
// sector at a multiple of 512 is written whole or not at all. Nothing else is
// sure. So at a moment of the recording each file holds what its last sync
// covered, plus any part of the changes made since, in any order: a cut may
// or may not have happened (its length with it), and a file whose creation
// no folder sync followed yet may be absent. A sync that fails puts nothing
// on the disk, and the changes it was to cover may never get there, even
// after a later sync succeeds (the system may drop them from its cache as if
// written): they stay uncertain until a later change covers them.
//
// Each image is drawn by one of the ways a disk writes back what it holds
// (Writeback below), from a random generator, so that a seed repeats it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/support/recording_file_io.h"

namespace patentes::testing {

// How the uncertain changes of each file reached the disk when the power went.
enum class Writeback : std::uint8_t {
  IN_ORDER,    // in the order made, up to a random one (what a kill leaves), or up to a
               // sync that failed, which may have written all it covered
  SUBSET,      // a random subset of them, each whole, in any order
  PAGES,       // each 4096-byte page as it stood at a random moment since the last sync
  TORN_PAGES,  // each 512-byte sector of a changed page either as synced or as at one moment
  PASSES,      // one to three passes in ascending page order at random moments, the last cut short
};
inline constexpr Writeback WRITEBACKS[] = {Writeback::IN_ORDER, Writeback::SUBSET, Writeback::PAGES,
                                           Writeback::TORN_PAGES, Writeback::PASSES};
const char* writebackName(Writeback how);

inline constexpr std::size_t SECTOR_SIZE = 512;
inline constexpr std::size_t PAGE_SIZE = 4096;

class CrashImages {
 public:
  using Files = RecordingFileIo::Files;

  // The recording: the files when it started, all on the disk, and the
  // changes made since. Both must outlive this object.
  CrashImages(const Files& start, const std::vector<FileChange>& changes);

  // Moves to the moment when the first `made` changes had been made.
  // Requires: `made` is not below the last moment and at most changes.size().
  void moveTo(std::size_t made);
  std::size_t moment() const { return made_; }

  // The number of changes of all files that are not sure to be on the disk.
  std::size_t uncertain() const;

  // A set of files that the disk may hold after a power loss at this moment,
  // drawn as `how` writes back; a file absent from it is not there.
  Files image(Writeback how, std::mt19937_64& random) const;

 private:
  struct Pending {
    const FileChange* change;
    bool durable;  // a sync that succeeded covered it
    bool doomed;   // a sync that failed covered it: it may never get there
  };
  struct FileState {
    std::string path;
    bool createdDurably = true;  // false while no folder sync followed its creation
    MemoryFileIo::Bytes base;    // what is on the disk before the first pending change
    std::vector<Pending> pending;
    std::size_t uncertain = 0;             // of `pending`, those not durable
    std::vector<std::size_t> failedSyncs;  // the uncertain changes before each failed sync
  };

  FileState& state(const std::string& path);
  void sync(FileState& file, bool failed);
  MemoryFileIo::Bytes build(const FileState& file, Writeback how, std::mt19937_64& random) const;

  const std::vector<FileChange>& changes_;
  std::vector<FileState> files_;
  std::size_t made_ = 0;
};

}  // namespace patentes::testing
