// KillSwitchFileIo: a FileIo over files in memory whose process "dies" at a
// chosen change of a file, as a SIGKILL would stop it: that write or cut is
// not made, and nothing after it either. The change that dies throws Killed,
// to unwind the code under test; later ones (of destructors on the way out)
// fail without being made, as nothing of a dead process reaches the file.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "index/file_io.h"
#include "index/index_file.h"
#include "index/recovery.h"
#include "tests/support/forwarding_file_io.h"
#include "tests/support/memory_file_io.h"
#include "tests/support/tree_fixtures.h"

namespace patentes::testing {

// Thrown where the process dies. It is no RunError, so no handler of the
// program sees it, just as none runs after a SIGKILL.
struct Killed {};

class KillSwitchFileIo final : public ForwardingFileIo {
 public:
  // Makes the k-th change from now (a write or a cut; 1 for the next one)
  // throw Killed without being made, and every later one fail unmade; 0
  // disarms it.
  void killAtChange(unsigned k) {
    killAt_ = k == 0 ? 0 : changes_ + k;
    dead_ = false;
  }

  // Writes and cuts made so far, not counting the one that died.
  unsigned changes() const { return changes_; }

  // The content of file `path`, as MemoryFileIo::file.
  MemoryFileIo::Bytes& file(const std::string& path) { return memory_.file(path); }

  long write(int handle, const std::uint8_t* data, std::size_t size,
             std::uint64_t offset) override {
    return change() ? memory_.write(handle, data, size, offset) : -1;
  }
  bool truncate(int handle, std::uint64_t size) override {
    return change() && memory_.truncate(handle, size);
  }
  bool sync(int handle) override { return !dead_ && memory_.sync(handle); }

 protected:
  FileIo& inner() override { return memory_; }

 private:
  // Returns whether the change may be made; throws Killed at the one that dies.
  bool change() {
    if (dead_) {
      return false;
    }
    if (killAt_ != 0 && changes_ + 1 >= killAt_) {
      dead_ = true;
      throw Killed{};
    }
    ++changes_;
    return true;
  }

  MemoryFileIo memory_;
  unsigned changes_ = 0;
  unsigned killAt_ = 0;
  bool dead_ = false;
};

// An index file held in memory under the name "index", open, behind a kill
// switch.
struct KillableIndex {
  KillableIndex() {
    io.file("index");
    file.bind("index");
    file.open();
  }
  KillSwitchFileIo io;
  IndexFile file{io};
  MemoryFileIo::Bytes& bytes() { return io.file("index"); }
};

// Opens the file `name` of `io` as the program opens it for writing
// (prepareForWriting), arms a kill at the k-th change from then (0 for
// none), and runs `work` on it. Returns true when the kill came; what the
// dead program would do on its way out (the IndexFile's destructor) is not
// made, and the switch is disarmed again.
inline bool runUntilKilled(KillSwitchFileIo& io, const std::string& name, unsigned k,
                           const std::function<void(IndexFile&)>& work) {
  bool killed = false;
  {
    IndexFile file(io);
    file.bind(name);
    if (file.tryOpen() != 0) {
      throw std::runtime_error("no index to open: " + name);
    }
    prepareForWriting(file);
    io.killAtChange(k);
    try {
      work(file);
    } catch (const Killed&) {
      killed = true;
    }
  }
  io.killAtChange(0);
  return killed;
}

// The records of a tree of three levels (full nodes, the keys plateKey(2 * i))
// whose insertion of an odd key a kill stopped between the writes of a leaf's
// split, at its fourth change, as a kill of an earlier build left such files:
// the next open repairs it. Throws std::runtime_error if the kill never came.
inline MemoryFileIo::Bytes stoppedInsertion() {
  KillableIndex killed;
  killed.bytes() = recordBytes(buildTree(
      3 * 57 * 56, [](std::uint32_t i) { return plateKey(2 * i); }, 56, 56));
  killed.io.killAtChange(4);
  try {
    insertKey(plateKey(2 * (57 * 56 + 10 * 56 + 10) + 1), 7, killed.file);
  } catch (const Killed&) {
    return killed.bytes();
  }
  throw std::runtime_error("the insertion was not stopped");
}

}  // namespace patentes::testing
