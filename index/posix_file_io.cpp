#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "index/file_io.h"
#include "runtime/run_error.h"

namespace patentes {

namespace {

// Runs `call` again for as long as a signal interrupts it: every system call
// here goes through it, so that a signal (Ctrl+C while G waits for a reader)
// never passes for a failure. Returns what the last call returned; errno is
// that call's.
template <typename Call>
auto retryInterrupted(Call call) {
  decltype(call()) done;
  do {
    done = call();
  } while (done < 0 && errno == EINTR);
  return done;
}

// The status of the open file `fd` into `info`. Returns false on an error.
bool statusOf(int fd, struct stat& info) {
  return retryInterrupted([&] { return ::fstat(fd, &info); }) == 0;
}

// The folder that holds `path`: "." for a bare name.
std::string folderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// True when the folder that would hold `path` exists.
bool parentExists(const std::string& path) {
  struct stat info {};
  return retryInterrupted([&] { return ::stat(folderOf(path).c_str(), &info); }) == 0 &&
         S_ISDIR(info.st_mode);
}

// Maps the errno of a failed open to the run-time's error number.
int openErrorCode(int error, const std::string& path) {
  switch (error) {
    case ENOENT:
      return parentExists(path) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return ERROR_ACCESS_DENIED;
    default:
      return error;  // Linux error numbers all fit the report's three digits
  }
}

// Moves `fd` to a descriptor above 2, so that nothing written to a standard
// stream can reach the file even where one of them was closed. Returns the
// descriptor, or the negated error number (the file is then closed).
int aboveStandardStreams(int fd) {
  if (fd > STDERR_FILENO) {
    return fd;
  }
  const int moved =
      retryInterrupted([&] { return ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1); });
  const int error = errno;
  ::close(fd);
  return moved >= 0 ? moved : -openErrorCode(error, "");
}

// Opens `path` with `flags` when it is a regular file. Anything else (a
// folder, a device, a pipe) is access denied: it holds no records, and what
// is written to it is gone. The open does not wait, as it would for a named
// pipe that nobody writes to; O_NONBLOCK stays on, since it changes nothing
// for a regular file (clearing it would take two more calls, either of which
// can fail). Returns the descriptor or the negated error.
int openRegularFile(const std::string& path, int flags) {
  const int fd = retryInterrupted([&] { return ::open(path.c_str(), flags | O_NONBLOCK, 0666); });
  if (fd < 0) {
    return -openErrorCode(errno, path);
  }
  struct stat info {};
  if (!statusOf(fd, info) || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return -ERROR_ACCESS_DENIED;
  }
  return fd;
}

// True when the user `uid` belongs to `group`.
bool inGroup(uid_t uid, gid_t group) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return false;
  }
  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
    if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
      return false;
    }
  }
  groups.resize(static_cast<std::size_t>(count));
  return std::find(groups.begin(), groups.end(), group) != groups.end();
}

// True when `journal` may be the journal of the index `index`: a regular
// file of one link on the index's device, owned by someone who may write the
// index (its owner; a member of its group if the index is group-writable;
// anyone if it is other-writable), with no write bit that the index lacks
// and, if the index is group-writable, the index's group.
bool isTheIndexsOwn(const struct stat& journal, const struct stat& index) {
  if (!S_ISREG(journal.st_mode) || journal.st_nlink != 1 || journal.st_dev != index.st_dev ||
      (journal.st_mode & 0222 & ~index.st_mode) != 0) {
    return false;
  }
  const bool groupWrites = (index.st_mode & S_IWGRP) != 0;
  if (groupWrites && journal.st_gid != index.st_gid) {
    return false;
  }
  return journal.st_uid == index.st_uid || (index.st_mode & S_IWOTH) != 0 ||
         (groupWrites && inGroup(journal.st_uid, index.st_gid));
}

// True when `fd` is the file that standard output or standard error writes
// to (`patentes > plates.idx` with plates.idx as the index), whose text would
// land among the records.
bool isStandardOutputFile(int fd) {
  struct stat file {};
  if (!statusOf(fd, file)) {
    return false;
  }
  for (const int stream : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat info {};
    if (stream != fd && statusOf(stream, info) && info.st_dev == file.st_dev &&
        info.st_ino == file.st_ino) {
      return true;
    }
  }
  return false;
}

class PosixFileIo final : public FileIo {
 public:
  explicit PosixFileIo(bool readOnly) : readOnly_(readOnly) {}

  int open(const std::string& path, bool create) override {
    if (readOnly_) {
      return create ? -ERROR_ACCESS_DENIED : openForReading(path);
    }
    const int flags = O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0);
    const int fd = openRegularFile(path, flags);
    if (fd < 0) {
      return fd;
    }
    if (isStandardOutputFile(fd)) {
      ::close(fd);
      return -ERROR_ACCESS_DENIED;
    }
    return aboveStandardStreams(fd);
  }

  int openJournal(int index, const std::string& path, bool create) override {
    struct stat owner {};
    if (!statusOf(index, owner)) {
      return -ERROR_ACCESS_DENIED;
    }
    const mode_t bits = owner.st_mode & 0777;
    int flags = (readOnly_ ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    if (create) {
      if (readOnly_) {
        return -ERROR_ACCESS_DENIED;
      }
      flags |= O_CREAT | O_EXCL;
    }
    const int fd = retryInterrupted([&] { return ::open(path.c_str(), flags, bits); });
    if (fd < 0) {
      // A symbolic link, or a file that is there when it is to be created
      // (a dangling link among them): none of the index's own.
      return errno == ELOOP || errno == EEXIST ? -ERROR_JOURNAL_MISMATCH
                                               : -openErrorCode(errno, path);
    }
    if (create) {
      // The index's own bits, whatever the umask; the index's owner when root
      // makes it for another user's index.
      const bool groupWrites = (owner.st_mode & S_IWGRP) != 0;
      if (retryInterrupted([&] { return ::fchmod(fd, bits); }) != 0 ||
          (::geteuid() == 0 &&
           retryInterrupted([&] { return ::fchown(fd, owner.st_uid, owner.st_gid); }) != 0) ||
          (groupWrites && retryInterrupted([&] {
                            return ::fchown(fd, static_cast<uid_t>(-1), owner.st_gid);
                          }) != 0)) {
        ::close(fd);
        return -ERROR_ACCESS_DENIED;
      }
    }
    struct stat journal {};
    if (!statusOf(fd, journal) || !isTheIndexsOwn(journal, owner)) {
      ::close(fd);
      return -ERROR_JOURNAL_MISMATCH;
    }
    // More read than the index grants is taken back before anything is
    // written to it.
    const mode_t extraRead = journal.st_mode & 0444 & ~owner.st_mode;
    if (extraRead != 0 && !readOnly_ &&
        retryInterrupted([&] { return ::fchmod(fd, (journal.st_mode & 07777) & ~extraRead); }) !=
            0) {
      ::close(fd);
      return -ERROR_ACCESS_DENIED;
    }
    return aboveStandardStreams(fd);
  }

  std::string resolvedPath(const std::string& path) override {
    char* resolved;
    do {
      resolved = ::realpath(path.c_str(), nullptr);
    } while (resolved == nullptr && errno == EINTR);
    if (resolved == nullptr) {
      return path;
    }
    std::string result(resolved);
    std::free(resolved);
    return result;
  }

  long read(int handle, std::uint8_t* data, std::size_t size, std::uint64_t offset) override {
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = retryInterrupted([&] {
        return ::pread(handle, data + done, size - done, static_cast<off_t>(offset + done));
      });
      if (n < 0) {
        return -1;
      }
      if (n == 0) {
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    return static_cast<long>(done);
  }

  long write(int handle, const std::uint8_t* data, std::size_t size,
             std::uint64_t offset) override {
    if (readOnly_) {
      return -1;
    }
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = retryInterrupted([&] {
        return ::pwrite(handle, data + done, size - done, static_cast<off_t>(offset + done));
      });
      if (n <= 0) {
        break;  // a full disk, a file-size limit or an I/O error: a short write
      }
      done += static_cast<std::size_t>(n);
    }
    return static_cast<long>(done);
  }

  long long length(int handle) override {
    struct stat info {};
    return statusOf(handle, info) ? static_cast<long long>(info.st_size) : -1;
  }

  bool truncate(int handle, std::uint64_t size) override {
    return !readOnly_ &&
           retryInterrupted([&] { return ::ftruncate(handle, static_cast<off_t>(size)); }) == 0;
  }

  // Never called again on EINTR: Linux has let the descriptor go by then, and
  // its number may already be another file's. What was written is synced
  // before, so the interruption loses nothing.
  bool close(int handle) override { return ::close(handle) == 0 || errno == EINTR; }

  // A mapping may run past the file's end: Linux shows the pages there as the
  // file grows. Only regular files are mapped.
  const std::uint8_t* map(int handle, std::size_t capacity) override {
    struct stat info {};
    if (!statusOf(handle, info) || !S_ISREG(info.st_mode)) {
      return nullptr;
    }
    void* base = ::mmap(nullptr, capacity, PROT_READ, MAP_SHARED, handle, 0);
    return base == MAP_FAILED ? nullptr : static_cast<const std::uint8_t*>(base);
  }

  void unmap(const std::uint8_t* base, std::size_t capacity) override {
    ::munmap(const_cast<std::uint8_t*>(base), capacity);
  }

  // Open file description locks: they belong to this open file, not to the
  // process, so they conflict with any other open of the file, in this
  // process or another, and go with the last descriptor of the open. The
  // presence lock is byte 0 of the file's lock space, the commit lock byte 1;
  // both lie past any data the locks could guard, which does not matter to
  // advisory locks. A file opened for reading only takes no presence lock.
  // No request waits: the waits, and what is said meanwhile, are IndexFile's.
  int lock(int handle) override {
    if (readOnly_) {
      return 0;
    }
    return setLock(handle, lockByte(F_WRLCK, PRESENCE_BYTE));
  }

  bool lockedElsewhere(int handle) override {
    struct flock query = lockByte(F_WRLCK, PRESENCE_BYTE);
    return retryInterrupted([&] { return ::fcntl(handle, F_OFD_GETLK, &query); }) == 0 &&
           query.l_type != F_UNLCK;
  }

  int commitLock(int handle, CommitLock request) override {
    switch (request) {
      case CommitLock::EXCLUSIVE:
        return setLock(handle, lockByte(F_WRLCK, COMMIT_BYTE));
      case CommitLock::SHARED:
        return setLock(handle, lockByte(F_RDLCK, COMMIT_BYTE));
      case CommitLock::RELEASE:
        break;
    }
    (void)setLock(handle, lockByte(F_UNLCK, COMMIT_BYTE));
    return 0;
  }

  bool sync(int handle) override {
    if (readOnly_) {
      return true;
    }
    return retryInterrupted([&] { return ::fdatasync(handle); }) == 0;
  }

  // Some file systems cannot sync a folder (EINVAL); the entry is then as
  // durable as they make it, and that is no failure.
  bool syncFolder(const std::string& path) override {
    if (readOnly_) {
      return true;
    }
    const std::string parent = folderOf(path);
    const int fd = retryInterrupted(
        [&] { return ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0) {
      return false;
    }
    const int done = retryInterrupted([&] { return ::fsync(fd); });
    const bool synced = done == 0 || errno == EINVAL;
    ::close(fd);
    return synced;
  }

 private:
  // Opens an existing regular file for reading only.
  static int openForReading(const std::string& path) {
    const int fd = openRegularFile(path, O_RDONLY | O_CLOEXEC);
    return fd < 0 ? fd : aboveStandardStreams(fd);
  }

  static constexpr off_t PRESENCE_BYTE = 0;
  static constexpr off_t COMMIT_BYTE = 1;

  // Takes (or lets go of) `range` without waiting. Returns 0,
  // ERROR_INDEX_LOCKED when another open of the file holds a lock that
  // conflicts, or the error number. A file system that keeps no locks
  // (ENOLCK, EINVAL, EOPNOTSUPP: some network and user-space ones) counts as
  // granting every lock, as nothing else can hold one there; any other
  // failure (EBADF, a lock of a kind that the descriptor's mode does not
  // allow, EIO, ...) is a failure, never taken for that.
  static int setLock(int handle, struct flock range) {
    if (retryInterrupted([&] { return ::fcntl(handle, F_OFD_SETLK, &range); }) == 0) {
      return 0;
    }
    switch (errno) {
      case EAGAIN:
      case EACCES:
        return ERROR_INDEX_LOCKED;
      case ENOLCK:
      case EINVAL:
      case EOPNOTSUPP:
        return 0;
      default:
        return errno;
    }
  }

  static struct flock lockByte(short type, off_t byte) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = byte;
    range.l_len = 1;
    return range;
  }

  bool readOnly_;
};

}  // namespace

FileIo& systemFileIo() {
  static PosixFileIo io(false);
  return io;
}

FileIo& readOnlyFileIo() {
  static PosixFileIo io(true);
  return io;
}

}  // namespace patentes
