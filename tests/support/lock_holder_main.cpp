// patentes_lock_holder FILE reader|writer: holds a lock of the index's lock
// protocol (docs/format.md, "Locks") from a process of its own, as another
// program would, until its standard input ends. "reader" opens FILE for
// reading and holds the commit lock shared, as a reading tool's pass does;
// "writer" opens it for writing and holds the presence lock and the commit
// lock exclusively, as a writer in the middle of a commit. Writes "held" and
// a line end once it holds them; ends with 1, saying why, when it cannot.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

bool lockByte(int fd, short type, off_t byte) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = byte;
  range.l_len = 1;
  return ::fcntl(fd, F_OFD_SETLK, &range) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "uso: patentes_lock_holder ARCHIVO reader|writer\n");
    return 1;
  }
  const bool writer = std::string_view(argv[2]) == "writer";
  const int fd = ::open(argv[1], writer ? O_RDWR : O_RDONLY);
  const bool held = fd >= 0 && (writer ? lockByte(fd, F_WRLCK, 0) && lockByte(fd, F_WRLCK, 1)
                                       : lockByte(fd, F_RDLCK, 1));
  if (!held) {
    std::fprintf(stderr, "patentes_lock_holder: %s\n", std::strerror(errno));
    return 1;
  }
  std::fputs("held\n", stdout);
  std::fflush(stdout);
  char chunk[256];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n == 0 || (n < 0 && errno != EINTR)) {
      return 0;
    }
  }
}
