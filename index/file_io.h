// The seam between IndexFile and the operating system's files, so that tests
// can use fixture files in memory and make a chosen write fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace patentes {

class FileIo {
 public:
  virtual ~FileIo() = default;

  // Opens `path` for reading and writing; with `create`, creates it empty
  // when it does not exist. Never truncates: an existing file keeps its
  // content until its opener has locked it. Returns a handle (0 or above), or
  // the negated run-time error number (-2 file not found, -3 path not found,
  // -4 too many open files, -5 access denied, other system codes as they are).
  virtual int open(const std::string& path, bool create) = 0;

  // Reads up to `size` bytes at `offset`. Returns the bytes read (fewer at the
  // end of the file), or -1 on an error.
  virtual long read(int handle, std::uint8_t* data, std::size_t size, std::uint64_t offset) = 0;

  // Writes up to `size` bytes at `offset`, growing the file as needed.
  // Returns the bytes stored (fewer when the disk is full), or -1 on an error.
  virtual long write(int handle, const std::uint8_t* data, std::size_t size,
                     std::uint64_t offset) = 0;

  // Returns the file's length in bytes, or -1 on an error.
  virtual long long length(int handle) = 0;

  // Cuts the file to `size` bytes. Returns false on an error.
  virtual bool truncate(int handle, std::uint64_t size) = 0;

  // Closes the handle, releasing its lock. Returns false on an error; the
  // handle is gone either way. Requires: a mapping of it was dropped first.
  virtual bool close(int handle) = 0;

  // Takes the presence lock, exclusive, for `handle`, without waiting; it
  // lasts until the handle is closed. Returns 0 (also on a file system that
  // keeps no locks), ERROR_INDEX_LOCKED when another open file holds a lock
  // on it, or another run-time error number. The default takes none, for
  // files that no other program can see.
  virtual int lock(int /*handle*/) { return 0; }

  // True when an open file other than `handle` holds a lock on the file, so
  // that lock would refuse; takes no lock itself. False also when that cannot
  // be told.
  virtual bool lockedElsewhere(int /*handle*/) { return false; }

  // Puts the data written through `handle` on the disk (and the length that
  // reaching it needs). Returns false on an error.
  virtual bool sync(int /*handle*/) { return true; }

  // Puts the entries of the folder that holds `path` on the disk, so that a
  // file created there survives a power loss. Returns false on an error; the
  // default, for files that no power loss can take, succeeds.
  virtual bool syncFolder(const std::string& /*path*/) { return true; }

  // The commit lock: a lock of its own beside the one lock() takes, held
  // exclusively by a writer while it changes the file in place and shared by
  // a reader while it reads the file. Neither request waits (IndexFile waits,
  // and says so). Returns 0 (also on a file system that keeps no locks),
  // ERROR_INDEX_LOCKED when another open holds it in a way that conflicts, or
  // another run-time error number, which is a failure and never "no locks";
  // RELEASE always returns 0. The default takes none, for files that no other
  // program can see.
  enum class CommitLock : std::uint8_t { EXCLUSIVE, SHARED, RELEASE };
  virtual int commitLock(int /*handle*/, CommitLock /*request*/) { return 0; }

  // Opens the journal `path` of the index open as `index` (with `create`,
  // creates it, never over a file that is there) as the index's own file:
  // never through a symbolic link, and only a regular file of one link on the
  // index's device, owned by someone who may write the index, with no write
  // bit that the index lacks (and the index's group when the index is
  // group-writable); anything else is ERROR_JOURNAL_MISMATCH, and is never
  // written. A new journal gets the index's permission bits (and, run as
  // root, its owner and group); one that grants more read than the index is
  // narrowed. Returns a handle or the negated error, as open does. The
  // default opens it as open does, for files that no other user can see.
  virtual int openJournal(int /*index*/, const std::string& path, bool create) {
    return open(path, create);
  }

  // The path that names the index's journal: `path` with its symbolic links
  // resolved, so that a link and its target share one journal. The default,
  // for files without links, is `path`.
  virtual std::string resolvedPath(const std::string& path) { return path; }

  // Maps the first `capacity` bytes of the file read-only and shared, so that
  // the bytes seen there are always the file's current content, also of the
  // parts written after the mapping was taken. Bytes past the file's end are
  // not to be read there: past its last page they are not backed at all (see
  // index/mapped_copy.h). Returns the first byte, or nullptr when the file
  // cannot be mapped, which is no error: its records are then read with read().
  virtual const std::uint8_t* map(int /*handle*/, std::size_t /*capacity*/) { return nullptr; }

  // Drops a mapping that map() returned, of the same capacity.
  virtual void unmap(const std::uint8_t* /*base*/, std::size_t /*capacity*/) {}
};

// The operating system's files, through POSIX descriptors with no buffering.
FileIo& systemFileIo();

// The same files opened for reading only: creating, writing and truncating
// fail without touching them, and only regular files open (anything else is
// access denied, error 5).
FileIo& readOnlyFileIo();

}  // namespace patentes
