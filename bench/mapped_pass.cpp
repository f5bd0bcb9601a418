// The floor of a reader's run: a process that opens the index named by its
// one argument for reading, maps the largest index's bytes read-only and
// shared, reads the count byte of every whole record once (so that every page
// of the file is faulted in), and exits. Exit code 0, or 1 when a step fails,
// 2 on a wrong command line.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "index/node.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    return 2;
  }
  const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat status {};
  if (fd < 0 || ::fstat(fd, &status) != 0) {
    return 1;
  }
  const std::size_t capacity = std::size_t{patentes::MAX_RECORDS} * patentes::NODE_SIZE;
  void* base = ::mmap(nullptr, capacity, PROT_READ, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) {
    return 1;
  }
  const auto* bytes = static_cast<const volatile std::uint8_t*>(base);
  const std::size_t records = static_cast<std::size_t>(status.st_size) / patentes::NODE_SIZE;
  std::uint64_t entries = 0;
  for (std::size_t r = 0; r < records && r < patentes::MAX_RECORDS; ++r) {
    entries += bytes[r * patentes::NODE_SIZE + patentes::COUNT_OFFSET];
  }
  return entries == 0 && records != 0 ? 1 : 0;
}
