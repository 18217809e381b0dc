#include "preset_mirror/box_arena.h"

#include <new>

#include "common/huge_pages.h"

namespace ov::preset_mirror {

namespace {

// Each box is preceded by the address of its block; boxes stay aligned for any scalar.
constexpr std::size_t kAlign = alignof(std::max_align_t);
constexpr std::size_t kSlotHeader = kAlign;

constexpr std::size_t round_up(std::size_t n) {
  return (n + kAlign - 1) & ~(kAlign - 1);
}

}  // namespace

// The arena (while it fills the block) and every box in it hold the block.
struct BoxArena::Block {
  std::atomic<std::size_t> holders{1};

  static void drop(Block* block) noexcept {
    if (block->holders.fetch_sub(1, std::memory_order_acq_rel) != 1)
      return;
    block->~Block();
    free_filled_block(block, kBlockBytes);
  }
};

BoxArena::~BoxArena() {
  if (block_ != nullptr)
    Block::drop(block_);
}

void* BoxArena::allocate(std::size_t bytes) {
  if (bytes > kBlockBytes / 4)
    return nullptr;
  const std::size_t need = kSlotHeader + round_up(bytes);
  if (block_ == nullptr || used_ + need > kBlockBytes) {
    Block* fresh = new (allocate_filled_block(kBlockBytes)) Block;
    if (block_ != nullptr)
      Block::drop(block_);
    block_ = fresh;
    used_ = round_up(sizeof(Block));
  }
  char* slot = reinterpret_cast<char*>(block_) + used_;
  used_ += need;
  block_->holders.fetch_add(1, std::memory_order_relaxed);
  *reinterpret_cast<Block**>(slot) = block_;
  return slot + kSlotHeader;
}

void BoxArena::release(void* slot) noexcept {
  Block::drop(*reinterpret_cast<Block**>(static_cast<char*>(slot) - kSlotHeader));
}

}  // namespace ov::preset_mirror
