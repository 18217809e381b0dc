// Room for the boxes (boxed.h) of a dense snapshot: blocks of 2 MiB on huge pages, filled one
// box after the other, each block freed when the last box in it goes.
//
// A snapshot of a few thousand keys or glyph texts otherwise takes one heap allocation per box,
// and in a fresh process the heap grows page by page under them: a fault per 4 KiB, which
// cost more than the rest of the read. A huge page is one fault per 2 MiB (huge_pages.h).
//
// Threads: one thread fills an arena; the boxes it made may then go to other threads and be
// freed on any of them.
#pragma once

#include <atomic>
#include <cstddef>

namespace ov::preset_mirror {

class BoxArena {
 public:
  // Blocks are this large; a box of more than a quarter of it is refused (allocate: nullptr).
  static constexpr std::size_t kBlockBytes = std::size_t{2} << 20;

  BoxArena() = default;
  BoxArena(const BoxArena&) = delete;
  BoxArena& operator=(const BoxArena&) = delete;
  // Gives up the arena's hold on its current block; boxes keep theirs.
  ~BoxArena();

  // Boxes are aligned to this; a type of a stricter alignment is never put in an arena.
  static constexpr std::size_t kAlign = 8;

  // Room for `bytes` bytes aligned to kAlign; nullptr when too large (throws std::bad_alloc
  // like operator new when memory runs out). In line while the current block has room.
  void* allocate(std::size_t bytes) {
    const std::size_t need = round_up(bytes);
    if (block_ == nullptr || bytes > kBlockBytes / 4 || used_ + need > kBlockBytes)
      return allocate_in_new_block(bytes);
    char* slot = reinterpret_cast<char*>(block_) + used_;
    used_ += need;
    ++boxes_;
    return slot;
  }
  // Gives back room that allocate handed out, on any thread.
  static void release(void* slot) noexcept;

 private:
  struct Block;
  static constexpr std::size_t round_up(std::size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }
  void* allocate_in_new_block(std::size_t bytes);

  Block* block_ = nullptr;
  std::size_t used_ = 0;
  std::size_t boxes_ = 0;  // handed out in block_
};

}  // namespace ov::preset_mirror
