// The floor of a run of the program that opens an index and ends: a process
// that opens the file named by its one argument for reading and writing,
// takes the lock that a writer of the index holds (an open file description
// lock on byte 0, as the program's), maps the largest index's bytes
// read-only and shared, and exits. Exit code 0, or 1 when a step fails, 2 on
// a wrong command line.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "index/node.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    return 2;
  }
  const int fd = ::open(argv[1], O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    return 1;
  }
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    return 1;
  }
  const std::size_t capacity = std::size_t{patentes::MAX_RECORDS} * patentes::NODE_SIZE;
  if (::mmap(nullptr, capacity, PROT_READ, MAP_SHARED, fd, 0) == MAP_FAILED) {
    return 1;
  }
  return 0;
}
