/*
 * Makes and frees the blocks for texts too long to be kept in place. The low bits of the returned
 * word record where a block came from, and destroy relies on them to give it back there.
 */
#include "preset_mirror/packed_bytes.h"

#include <new>

namespace ov::preset_mirror {

std::uintptr_t PackedBytes::make_block(std::initializer_list<std::string_view> parts,
                                       std::size_t size, BoxArena* arena) {
  // Texts come from snapshots of a few megabytes, far below a 32-bit count.
  const std::size_t need = kHeader + size;
  void* slot = arena != nullptr ? arena->allocate(need) : nullptr;
  const std::uintptr_t tag = slot != nullptr ? kArenaTag : kHeapTag;
  // Reached without an arena and also when the arena has no room.
  if (slot == nullptr)
    slot = ::operator new(need);
  const auto count = static_cast<std::uint32_t>(size);
  std::memcpy(slot, &count, kHeader);
  char* at = static_cast<char*>(slot) + kHeader;
  for (std::string_view part : parts) {
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!part.empty())
      std::memcpy(at, part.data(), part.size());
    at += part.size();
  }
  return reinterpret_cast<std::uintptr_t>(slot) | tag;
}

void PackedBytes::destroy() noexcept {
  if (in_arena())
    BoxArena::release(block_address());
  else
    ::operator delete(block_address());
}

}  // namespace ov::preset_mirror
