// LargePageAllocator: an allocator for the large tables of one pass over an
// index (a few bytes per record, megabytes for a full index), which asks the
// system for large pages for them: a table of 2 MiB then takes one page fault
// where it took 512, each of which costs more than the pass spends on the
// records it covers. Tables below a quarter of a large page come from the usual
// heap.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <memory>
#include <new>

namespace patentes {

template <typename T>
class LargePageAllocator {
 public:
  using value_type = T;

  LargePageAllocator() = default;
  template <typename U>
  explicit LargePageAllocator(const LargePageAllocator<U>&) {}

  // Requires: n > 0. Throws std::bad_alloc when there is no room.
  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < LARGE_TABLE) {
      return std::allocator<T>().allocate(n);
    }
    void* room = ::mmap(nullptr, mappedSize(bytes), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (room == MAP_FAILED) {
      throw std::bad_alloc();
    }
#ifdef MADV_HUGEPAGE
    (void)::madvise(room, mappedSize(bytes), MADV_HUGEPAGE);  // a hint
#endif
    return static_cast<T*>(room);
  }

  void deallocate(T* table, std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < LARGE_TABLE) {
      std::allocator<T>().deallocate(table, n);
      return;
    }
    ::munmap(table, mappedSize(bytes));
  }

  friend bool operator==(const LargePageAllocator&, const LargePageAllocator&) {
    return true;
  }

 private:
  // From this size up a table is mapped on its own, in whole large pages.
  static constexpr std::size_t LARGE_PAGE = std::size_t{2} << 20;
  static constexpr std::size_t LARGE_TABLE = LARGE_PAGE / 4;
  static std::size_t mappedSize(std::size_t bytes) {
    return (bytes + LARGE_PAGE - 1) / LARGE_PAGE * LARGE_PAGE;
  }
};

}  // namespace patentes
