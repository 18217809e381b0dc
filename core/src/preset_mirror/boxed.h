// An optional value kept on the heap: one pointer wide while absent. The phone's records carry
// many optional parts that are usually missing; held inline they would make the smallest valid
// record many times larger in memory than its JSON text.
//
// The value has its own heap allocation, or, when it was made in an arena (box_arena.h), a slot
// there; copies always get their own allocation.
#pragma once

#include <cstdint>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>

#include "common/construct_members.h"
#include "preset_mirror/box_arena.h"

namespace ov::preset_mirror {

template <class T>
class Boxed {
  // The lowest address bit marks a value in an arena.
  static_assert(alignof(T) >= 2 && alignof(T) <= BoxArena::kAlign);

 public:
  Boxed() = default;
  Boxed(std::nullopt_t) {}  // NOLINT(google-explicit-constructor): reads as std::optional
  Boxed(const Boxed& other) : bits_(other ? own(new T(*other)) : 0) {}
  Boxed(Boxed&& other) noexcept : bits_(std::exchange(other.bits_, 0)) {}
  Boxed& operator=(const Boxed& other) {
    if (this != &other)
      replace(other ? own(new T(*other)) : 0);
    return *this;
  }
  Boxed& operator=(Boxed&& other) noexcept {
    if (this != &other)
      replace(std::exchange(other.bits_, 0));
    return *this;
  }
  ~Boxed() { replace(0); }

  bool has_value() const { return bits_ != 0; }
  explicit operator bool() const { return has_value(); }
  T& operator*() { return *get(); }
  const T& operator*() const { return *get(); }
  T* operator->() { return get(); }
  const T* operator->() const { return get(); }
  // Whether the value lives in an arena.
  bool in_arena() const { return (bits_ & 1) != 0; }

  template <class... Args>
  T& emplace(Args&&... args) {
    replace(own(new T(std::forward<Args>(args)...)));
    return *get();
  }
  // As emplace, in `arena` when there is one and it has room for a T.
  template <class... Args>
  T& emplace_in(BoxArena* arena, Args&&... args) {
    void* slot = arena != nullptr ? arena->allocate(sizeof(T)) : nullptr;
    if (slot == nullptr)
      return emplace(std::forward<Args>(args)...);
    T* value = nullptr;
    try {
      // Member by member (construct_members.h): the records initialise every member themselves.
      value = construct_members<T>(slot, std::forward<Args>(args)...);
    } catch (...) {
      BoxArena::release(slot);
      throw;
    }
    replace(own(value) | 1);
    return *get();
  }
  void reset() { replace(0); }

  // As std::optional compares: two absent values are equal, an absent one equals no value.
  friend bool operator==(const Boxed& a, const Boxed& b) {
    if (!a || !b)
      return !a && !b;
    return *a == *b;
  }
  friend bool operator==(const Boxed& a, std::nullopt_t) { return !a; }
  template <class U>
    requires(!std::is_same_v<std::remove_cvref_t<U>, Boxed> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t> &&
             requires(const T& t, const U& u) { t == u; })
  friend bool operator==(const Boxed& a, const U& b) {
    return a && *a == b;
  }

 private:
  static std::uintptr_t own(T* value) { return reinterpret_cast<std::uintptr_t>(value); }
  T* get() const { return reinterpret_cast<T*>(bits_ & ~std::uintptr_t{1}); }
  void replace(std::uintptr_t bits) noexcept {
    if (bits_ != 0)
      destroy();
    bits_ = bits;
  }
  // Out of line: filling a box that was empty, the usual case, stays small.
  [[gnu::noinline]] void destroy() noexcept {
    T* value = get();
    if (in_arena()) {
      value->~T();
      BoxArena::release(value);
    } else {
      delete value;
    }
  }

  std::uintptr_t bits_ = 0;  // the value's address, or 0 while absent
};

}  // namespace ov::preset_mirror
