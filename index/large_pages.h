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
#include <type_traits>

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

// A table of `size` elements, left uninitialized, mapped on its own in pages
// of the usual size, never large ones: its pages are faulted in, and cleared
// by the system, only where they are written, so that room for the worst case
// costs only what is used (a large page would be cleared whole at its first
// write). For trivial types alone, which need neither construction nor
// destruction.
template <typename T>
class LargeTable {
  static_assert(std::is_trivial_v<T>);

 public:
  LargeTable() = default;
  // Throws std::bad_alloc when there is no room.
  explicit LargeTable(std::size_t size) : size_(size) {
    if (size == 0) {
      return;
    }
    void* room =
        ::mmap(nullptr, bytes(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (room == MAP_FAILED) {
      throw std::bad_alloc();
    }
    data_ = static_cast<T*>(room);
  }
  LargeTable(LargeTable&& other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
  }
  LargeTable& operator=(LargeTable&& other) noexcept {
    if (this != &other) {
      release();
      data_ = other.data_;
      size_ = other.size_;
      other.data_ = nullptr;
      other.size_ = 0;
    }
    return *this;
  }
  LargeTable(const LargeTable&) = delete;
  LargeTable& operator=(const LargeTable&) = delete;
  ~LargeTable() { release(); }

  T* data() { return data_; }
  const T* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  std::size_t bytes() const { return size_ * sizeof(T); }
  void release() {
    if (data_ != nullptr) {
      ::munmap(data_, bytes());
    }
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace patentes
