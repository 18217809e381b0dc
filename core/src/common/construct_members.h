// Making an object in storage of one's own, without clearing it first.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

namespace ov {

// Makes a T at `storage`. Made without arguments, a class type is default-initialised, member
// by member: value-initialisation would first clear it whole in one string instruction, slow to
// start for an object of a few dozen to a few hundred bytes made hundreds of thousands of times.
// For types whose every member has an initialiser of its own.
template <class T, class... Args>
T* construct_members(void* storage, Args&&... args) {
  if constexpr (sizeof...(Args) == 0 && std::is_class_v<T>)
    return ::new (storage) T;
  else
    return ::new (storage) T(std::forward<Args>(args)...);
}

}  // namespace ov
