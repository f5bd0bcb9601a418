// patentes-verificar FILE: checks every property of an index file and prints
// each one that does not hold, with its record number.
//
// Exit code 0 when the index is sound, 1 when it is not, 2 when the file
// cannot be read (or the command line is wrong). The file is opened for
// reading only, so the check can never change it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

#include "index/file_io.h"
#include "index/index_file.h"
#include "runtime/run_error.h"
#include "tools/tree_check.h"

namespace {

constexpr int EXIT_SOUND = 0;
constexpr int EXIT_UNSOUND = 1;
constexpr int EXIT_UNREADABLE = 2;

// The operating system's files, opened for reading only: every write and
// truncation fails without touching the file. Remembers why the last open
// failed, in plain words.
class ReadOnlyFileIo final : public patentes::FileIo {
 public:
  int open(const std::string& path, bool create) override {
    if (create) {
      openFailure = "no se crean archivos";
      return -patentes::ERROR_ACCESS_DENIED;
    }
    int fd;
    do {
      fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      openFailure = std::strerror(errno);
      return -patentes::ERROR_FILE_NOT_FOUND;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      ::close(fd);
      openFailure = "no es un archivo común";
      return -patentes::ERROR_ACCESS_DENIED;
    }
    return fd;
  }

  long read(int handle, std::uint8_t* data, std::size_t size, std::uint64_t offset) override {
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n =
          ::pread(handle, data + done, size - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) {
        continue;
      }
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

  long write(int, const std::uint8_t*, std::size_t, std::uint64_t) override { return -1; }

  long long length(int handle) override {
    struct stat info {};
    return ::fstat(handle, &info) == 0 ? static_cast<long long>(info.st_size) : -1;
  }

  bool truncate(int, std::uint64_t) override { return false; }

  bool close(int handle) override { return ::close(handle) == 0; }

  std::string openFailure;
};

void printViolations(const patentes::TreeCheck& check) {
  for (const auto& violation : check.violations) {
    std::cout << "registro " << violation.record << ": " << violation.message << '\n';
  }
}

void printSummary(const patentes::TreeCheck& check) {
  if (check.sound()) {
    std::cout << "índice correcto: ";
  } else {
    std::cout << check.violations.size() << " fallas; se leyeron ";
  }
  std::cout << check.records << " registros, " << check.levels << " niveles, " << check.leaves
            << " hojas, " << check.keys << " claves\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "uso: patentes-verificar ARCHIVO\n";
    return EXIT_UNREADABLE;
  }
  const std::string name = argv[1];
  ReadOnlyFileIo io;
  patentes::IndexFile file(io);
  file.bind(name);
  if (file.tryOpen() != 0) {
    std::cerr << "patentes-verificar: no se puede abrir " << name << ": " << io.openFailure << '\n';
    return EXIT_UNREADABLE;
  }
  try {
    const patentes::TreeCheck check = checkTree(file);
    printViolations(check);
    printSummary(check);
    std::cout.flush();
    return check.sound() ? EXIT_SOUND : EXIT_UNSOUND;
  } catch (const patentes::RunError& error) {
    std::cerr << "patentes-verificar: no se puede leer " << name << ": "
              << patentes::formatRunError(error) << '\n';
    return EXIT_UNREADABLE;
  }
}
