#include "preset_mirror/box_arena.h"

#include <cstdint>
#include <new>

#include "common/huge_pages.h"

namespace ov::preset_mirror {

namespace {

// Boxes hold no header: a block starts on a boundary of its own size (allocate_filled_block
// aligns blocks of huge-page size), so a box finds its block by rounding its address down.
static_assert(BoxArena::kBlockBytes >= kHugeBlockMin);
static_assert((BoxArena::kBlockBytes & (BoxArena::kBlockBytes - 1)) == 0);

}  // namespace

// Every box in a block holds it, and so does the arena while it fills the block. The arena
// counts the boxes it hands out in a plain count and adds them to the shared one only when it
// leaves the block: one atomic step per box instead of two. Until then the shared count holds
// a bias larger than any number of boxes, so that boxes freed meanwhile never bring it to 0.
struct BoxArena::Block {
  static constexpr std::size_t kBias = std::size_t{1} << 40;
  std::atomic<std::size_t> holders{kBias};

  static void free_if_last(Block* block, std::size_t left) noexcept {
    if (left != 0)
      return;
    block->~Block();
    free_filled_block(block, kBlockBytes);
  }
  static void drop(Block* block) noexcept {
    free_if_last(block, block->holders.fetch_sub(1, std::memory_order_acq_rel) - 1);
  }
  // The arena leaves the block, having handed out `boxes` boxes in it.
  static void leave(Block* block, std::size_t boxes) noexcept {
    const std::size_t change = boxes - kBias;  // modulo 2^64: lowers the count
    free_if_last(block, block->holders.fetch_add(change, std::memory_order_acq_rel) + change);
  }
};

BoxArena::~BoxArena() {
  if (block_ != nullptr)
    Block::leave(block_, boxes_);
}

void* BoxArena::allocate_in_new_block(std::size_t bytes) {
  if (bytes > kBlockBytes / 4)
    return nullptr;
  void* memory = allocate_filled_block(kBlockBytes);
  if (reinterpret_cast<std::uintptr_t>(memory) % kBlockBytes != 0) {
    free_filled_block(memory, kBlockBytes);
    return nullptr;
  }
  Block* fresh = new (memory) Block;
  if (block_ != nullptr)
    Block::leave(block_, boxes_);
  block_ = fresh;
  used_ = round_up(sizeof(Block)) + round_up(bytes);
  boxes_ = 1;
  return reinterpret_cast<char*>(block_) + round_up(sizeof(Block));
}

void BoxArena::release(void* slot) noexcept {
  const auto at = reinterpret_cast<std::uintptr_t>(slot) & ~(std::uintptr_t{kBlockBytes} - 1);
  Block::drop(reinterpret_cast<Block*>(at));
}

}  // namespace ov
