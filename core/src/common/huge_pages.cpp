#include "common/huge_pages.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace ov {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::align_val_t kHugeAlign{kHugePage};

std::size_t whole_huge_pages(std::size_t bytes) {
  return (bytes + kHugePage - 1) & ~(kHugePage - 1);
}

}  // namespace

void* allocate_filled_block(std::size_t bytes) {
  if (bytes < kHugeBlockMin)
    return ::operator new(bytes);
  const std::size_t size = whole_huge_pages(bytes);
  void* block = ::operator new(size, kHugeAlign);
#if defined(MADV_HUGEPAGE)
  // Only a hint: where huge pages are not offered the block is ordinary memory.
  (void)::madvise(block, size, MADV_HUGEPAGE);
#endif
  return block;
}

void free_filled_block(void* block, std::size_t bytes) noexcept {
  // The unsized forms: clang offers the sized ones only with -fsized-deallocation.
  if (bytes < kHugeBlockMin)
    ::operator delete(block);
  else
    ::operator delete(block, kHugeAlign);
}

}  // namespace ov
