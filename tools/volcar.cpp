#include "tools/volcar.h"
#include "tools/command_line.h"

#include <sys/mman.h>

#include <cstring>
#include <new>
#include <ostream>

#include "index/node.h"
#include "runtime/run_error.h"
#include "tools/plate_text.h"

namespace patentes {

namespace {

// The leaves of the index copied out of the file, in chain order, into
// memory of their own: room for as many leaves as the file has records (at
// most MAX_RECORDS, 32 MiB), mapped in large pages where the system grants
// them and faulted in ahead of the copy.
class LeafCopies {
 public:
  explicit LeafCopies(std::uint32_t records) : capacity_(std::size_t{records} * NODE_SIZE) {
    void* room =
        ::mmap(nullptr, capacity_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (room == MAP_FAILED) {
      throw std::bad_alloc();
    }
    bytes_ = static_cast<std::uint8_t*>(room);
#ifdef MADV_HUGEPAGE
    (void)::madvise(room, capacity_, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
    (void)::madvise(room, capacity_, MADV_POPULATE_WRITE);
#endif
  }
  ~LeafCopies() {
    ::munmap(bytes_, capacity_);
  }
  LeafCopies(const LeafCopies&) = delete;
  LeafCopies& operator=(const LeafCopies&) = delete;

  // Appends the NODE_SIZE bytes of `leaf`. Requires: leaves() < the records
  // given.
  void append(const NodeView& leaf) {
    std::memcpy(bytes_ + std::size_t{leaves_} * NODE_SIZE, leaf.bytes(), NODE_SIZE);
    ++leaves_;
  }
  std::uint32_t leaves() const {
    return leaves_;
  }
  NodeView leaf(std::uint32_t i) const {
    return NodeView(bytes_ + std::size_t{i} * NODE_SIZE);
  }

 private:
  std::size_t capacity_;
  std::uint8_t* bytes_ = nullptr;
  std::uint32_t leaves_ = 0;
};

// Copies the leaves of the index in `file` (`records` whole records, at
// least one) into `copies`, each viewed in place and copied once: down from
// record 0 through ptrs[0] to the leftmost leaf, then along the leaf chain,
// as LeafWalk walks it and with its failures (100 for a record that is not a
// whole record of the file, ERROR_CORRUPT_INDEX for a child whose level is
// not one below its parent's, or a chain through more leaves than the file
// has records).
void copyLeaves(IndexFile& file, std::uint32_t records, LeafCopies& copies) {
  NodeRecord room;
  file.readInPlace([&] {
    NodeView node = file.viewRecordAt(0, room);
    while (node.level() != 0) {
      const std::uint8_t level = node.level();
      node = file.viewRecordAt(node.ptr(0), room);
      if (node.level() + 1u != level) {
        fail(ERROR_CORRUPT_INDEX);
      }
    }
    copies.append(node);
    for (NodeAddress next = node.ptr(0); next != 0; next = node.ptr(0)) {
      node = file.viewRecordAt(next, room);
      if (copies.leaves() == records) {
        fail(ERROR_CORRUPT_INDEX);  // the chain passes some leaf twice
      }
      copies.append(node);
    }
  });
}

// The dump's one buffered writer: lines formatted by hand into a buffer of
// its own, which goes to the stream in large writes.
class LineWriter {
 public:
  explicit LineWriter(std::ostream& out) : out_(out) {}

  // Room for `size` bytes at the end of what is written so far. Requires:
  // size <= BUFFER_SIZE.
  char* room(std::size_t size) {
    if (BUFFER_SIZE - used_ < size) {
      flush();
    }
    return buffer_ + used_;
  }
  // Takes the bytes written into room() up to `end`.
  void wrote(char* end) { used_ = static_cast<std::size_t>(end - buffer_); }
  void write(std::string_view text) {
    if (text.size() > BUFFER_SIZE) {
      flush();
      out_.write(text.data(), static_cast<std::streamsize>(text.size()));
      return;
    }
    char* at = room(text.size());
    std::memcpy(at, text.data(), text.size());
    wrote(at + text.size());
  }
  void flush() {
    out_.write(buffer_, static_cast<std::streamsize>(used_));
    used_ = 0;
  }

  static constexpr std::size_t BUFFER_SIZE = 64 * 1024;

 private:
  std::ostream& out_;
  std::size_t used_ = 0;
  char buffer_[BUFFER_SIZE];
};

// Writes `value` in decimal from `at`; returns the end.
char* writeDecimal(char* at, unsigned value) {
  char digits[5];
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) {
    *at++ = digits[--n];
  }
  return at;
}

// True when the slot at `at` holds a plate: length 6, three capital letters
// and three digits.
bool slotIsPlate(const std::uint8_t* at) {
  bool plate = at[0] == PLATE_KEY_LENGTH;
  for (std::size_t c = 1; c <= 3; ++c) {
    plate &= at[c] >= 'A' && at[c] <= 'Z';
  }
  for (std::size_t c = 4; c <= 6; ++c) {
    plate &= at[c] >= '0' && at[c] <= '9';
  }
  return plate;
}

// The longest line of a plate: six characters, a tab, five digits, the end.
constexpr std::size_t PLATE_LINE = PLATE_KEY_LENGTH + 1 + 5 + 1;

// Writes the lines of the keys in use of `leaf`; returns how many.
std::size_t writeLeaf(const NodeView& leaf, LineWriter& writer) {
  const std::size_t count = leaf.slotsInUse();
  const std::uint8_t* slot = leaf.bytes() + KEYS_OFFSET;
  for (std::size_t i = 1; i <= count; ++i, slot += KEY_SLOT_SIZE) {
    char* at = writer.room(PLATE_LINE);
    if (slotIsPlate(slot)) {
      std::memcpy(at, slot + 1, PLATE_KEY_LENGTH);  // as escapedText leaves a plate
      at += PLATE_KEY_LENGTH;
    } else {
      writer.write(escapedText(leaf.key(i).text()));
      at = writer.room(PLATE_LINE);
    }
    *at++ = '\t';
    at = writeDecimal(at, leaf.ptr(i));
    *at++ = '\n';
    writer.wrote(at);
  }
  return count;
}

}  // namespace

std::uint64_t dumpIndex(IndexFile& file, std::ostream& out) {
  const std::uint32_t records = file.size();
  if (records == 0) {
    return 0;
  }
  LeafCopies copies(records);
  copyLeaves(file, records, copies);
  // The leaves are this process's own now: the commit lock goes before the
  // first line, so that a slow reader of the output never holds a commit up.
  file.endReading();
  std::uint64_t keys = 0;
  LineWriter writer(out);
  for (std::uint32_t i = 0; i < copies.leaves(); ++i) {
    keys += writeLeaf(copies.leaf(i), writer);
  }
  writer.flush();
  return keys;
}

int runDumpTool(const std::vector<std::string>& argv, FileIo& io, std::ostream& out,
                std::ostream& err) {
  static const ToolInfo tool{
      "patentes-volcar",
      "ARCHIVO",
      "Escribe cada clave del índice y su referencia, en orden de claves, una por línea,\n"
      "separadas por un tabulador, y nada más; patentes-cargar lee esas líneas.\n"
      "Solo lee el archivo. Sale con 0 al terminar, 1 si el índice no es correcto y 2 si\n"
      "no se puede leer o la línea de órdenes es incorrecta.\n",
      {},
      false,
      true,
      true};
  return runReadingTool(
      tool, argv, io, out, err,
      [](const ToolArguments&, CheckedIndex& index, std::ostream& output, std::ostream&) {
        dumpIndex(index.file, output);
        return EXIT_DONE;
      });
}

}  // namespace patentes
