// A few bytes, one pointer wide: up to seven of them kept in the pointer's own place, more in
// a block of their own, sized exactly. The records of which a phone can send hundreds of
// thousands (glyphs) keep their texts this way; a std::string in a box takes 40 bytes or more
// and an allocation for even an empty text.
//
// A block holds the bytes' count and then the bytes. It is on the heap, or, when made in an
// arena (box_arena.h), a slot there; copies always get their own allocation.
//
// As with std::string, a view of bytes kept in place lasts only while the PackedBytes stays
// where it is.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "preset_mirror/box_arena.h"

namespace ov::preset_mirror {

class PackedBytes {
 public:
  // The most bytes kept in place.
  static constexpr std::size_t kInPlace = sizeof(std::uintptr_t) - 1;

  PackedBytes() = default;
  PackedBytes(const PackedBytes& other) : bits_(make({other.view()}, nullptr)) {}
  PackedBytes(PackedBytes&& other) noexcept : bits_(std::exchange(other.bits_, 0)) {}
  PackedBytes& operator=(const PackedBytes& other) {
    if (this != &other)
      replace(make({other.view()}, nullptr));
    return *this;
  }
  PackedBytes& operator=(PackedBytes&& other) noexcept {
    if (this != &other)
      replace(std::exchange(other.bits_, 0));
    return *this;
  }
  ~PackedBytes() { replace(0); }

  std::string_view view() const {
    if ((bits_ & kTags) == kInPlaceTag)
      return {reinterpret_cast<const char*>(&bits_) + 1, (bits_ & 0xFF) >> kTagBits};
    if (bits_ == 0)
      return {};
    const char* block = block_address();
    std::uint32_t size = 0;
    std::memcpy(&size, block, sizeof size);
    return {block + kHeader, size};
  }
  bool empty() const { return bits_ == 0; }
  // Whether the bytes live in an arena.
  bool in_arena() const { return (bits_ & kTags) == kArenaTag; }

  // Replaces the bytes with `bytes`: in place when they fit, else in `arena` when there is one
  // and it has room.
  void assign(std::string_view bytes, BoxArena* arena) { replace(make({bytes}, arena)); }
  // As assign, with the byte `first` before `bytes`: the usual record's packing, in line.
  [[gnu::always_inline]] void assign(char first, std::string_view bytes, BoxArena* arena) {
    if (bytes.size() >= kInPlace) {
      replace(make_block({std::string_view(&first, 1), bytes}, bytes.size() + 1, arena));
      return;
    }
    std::uintptr_t bits = kInPlaceTag | ((bytes.size() + 1) << kTagBits) |
                          (std::uintptr_t{static_cast<unsigned char>(first)} << 8);
    for (std::size_t k = 0; k < bytes.size(); ++k)
      bits |= std::uintptr_t{static_cast<unsigned char>(bytes[k])} << (8 * (k + 2));
    replace(bits);
  }
  // As assign, with the bytes of `parts` one after the other.
  void assign(std::initializer_list<std::string_view> parts, BoxArena* arena) {
    replace(make(parts, arena));
  }

  friend bool operator==(const PackedBytes& a, const PackedBytes& b) {
    // Bytes kept in place fill the rest of the word with zeros, and only as few bytes as fit
    // are kept in place: unless both are blocks, the words tell.
    if (a.bits_ == b.bits_)
      return true;
    if (!a.in_block() || !b.in_block())
      return false;
    return a.view() == b.view();
  }

 private:
  // The low bits of bits_ tell where the bytes are: block addresses are aligned to 8.
  static constexpr unsigned kTagBits = 3;
  static constexpr std::uintptr_t kTags = 0b11;
  static constexpr std::uintptr_t kHeapTag = 0b00;
  static constexpr std::uintptr_t kArenaTag = 0b01;
  static constexpr std::uintptr_t kInPlaceTag = 0b10;  // the count in bits 3 to 7
  static_assert(kInPlace < (1u << (8 - kTagBits)));
  static_assert(std::endian::native == std::endian::little);  // byte 0 is the low byte
  static_assert(BoxArena::kAlign >= 8 && __STDCPP_DEFAULT_NEW_ALIGNMENT__ >= 8);
  // A block: the bytes' count (32 bits), then the bytes.
  static constexpr std::size_t kHeader = sizeof(std::uint32_t);

  // The bits for the bytes of `parts`: 0 (nothing allocated) for none.
  static std::uintptr_t make(std::initializer_list<std::string_view> parts, BoxArena* arena) {
    std::size_t size = 0;
    for (std::string_view part : parts)
      size += part.size();
    if (size > kInPlace)
      return make_block(parts, size, arena);
    if (size == 0)
      return 0;
    // Byte 0 of the word holds the tag and the count, bytes 1 to 7 the bytes.
    unsigned char word[sizeof(std::uintptr_t)] = {};
    word[0] = static_cast<unsigned char>(kInPlaceTag | (size << kTagBits));
    // Byte by byte: a call to memcpy for each part would cost more than the copy.
    std::size_t at = 1;
    for (std::string_view part : parts) {
      for (char c : part)
        word[at++] = static_cast<unsigned char>(c);
    }
    std::uintptr_t bits = 0;
    std::memcpy(&bits, word, sizeof bits);
    return bits;
  }
  static std::uintptr_t make_block(std::initializer_list<std::string_view> parts,
                                   std::size_t size, BoxArena* arena);
  bool in_block() const { return bits_ != 0 && (bits_ & kTags) != kInPlaceTag; }
  char* block_address() const { return reinterpret_cast<char*>(bits_ & ~kTags); }
  void replace(std::uintptr_t bits) noexcept {
    if (in_block())
      destroy();
    bits_ = bits;
  }
  void destroy() noexcept;

  std::uintptr_t bits_ = 0;  // 0 while empty
};

}  // namespace ov::preset_mirror
