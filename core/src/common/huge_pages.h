// Memory for large blocks that are filled from start to end, backed by huge pages where the
// system offers them on request (Linux transparent huge pages in "madvise" mode).
//
// Filling a block of several megabytes page by page costs one page fault per 4 KiB, and on a
// virtual machine a fault can cost tens of microseconds: in a fresh process that dominates
// the time of reading a dense snapshot. A huge page is one fault per 2 MiB. Only the part of a
// block that lies in whole, aligned 2 MiB pages can get them, so a large block is allocated on
// a 2 MiB boundary and rounded up to whole 2 MiB pages; since a huge page is resident as soon
// as any of it is touched, that is for blocks that will be filled whole.
#pragma once

#include <cstddef>
#include <new>
#include <string>
#include <utility>

#include "common/construct_members.h"

namespace ov {

// Blocks from this size on get the huge-page treatment; smaller ones are plain operator new.
inline constexpr std::size_t kHugeBlockMin = std::size_t{1} << 20;

// A block of at least `bytes` bytes, as operator new gives (throws std::bad_alloc). Free it
// with free_filled_block and the same `bytes`.
[[nodiscard]] void* allocate_filled_block(std::size_t bytes);
void free_filled_block(void* block, std::size_t bytes) noexcept;

// A standard allocator over allocate_filled_block, for containers whose large blocks are sized
// exactly and then filled (a list reserved at its known length).
template <class T>
struct FilledBlockAllocator {
  using value_type = T;
  FilledBlockAllocator() = default;
  template <class U>
  FilledBlockAllocator(const FilledBlockAllocator<U>&) noexcept {}  // NOLINT: rebinding
  [[nodiscard]] T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T))
      throw std::bad_array_new_length();
    return static_cast<T*>(allocate_filled_block(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { free_filled_block(p, n * sizeof(T)); }
  // Elements are made member by member (construct_members.h): the element types initialise
  // every member themselves.
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    construct_members<U>(p, std::forward<Args>(args)...);
  }
  template <class U>
  friend bool operator==(const FilledBlockAllocator&, const FilledBlockAllocator<U>&) {
    return true;
  }
};

// A string filled whole once reserved (a text of megabytes made at once).
using FilledString = std::basic_string<char, std::char_traits<char>, FilledBlockAllocator<char>>;

}  // namespace ov
