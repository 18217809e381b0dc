// A value or an error. Failures travel as values across module interfaces; exceptions never do.
//
//   Result<Phone> find(...);            // a Phone, or an Error
//   return ov::fail("not_paired");     // the short code of the protocol, or a message
//   if (!r) return r.error();           // an Error converts back into any Result<U>
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace ov {

// The error of a failed operation: a short snake_case code ("protocol", "timeout") where the
// protocol defines one, otherwise a sentence for the user or the log.
struct Error {
  std::string text;

  Error() = default;
  explicit Error(std::string t) : text(std::move(t)) {}
  friend bool operator==(const Error&, const Error&) = default;
};

// Wraps an error so that it converts into any Result, including Result<std::string>.
template <class E>
struct Failure {
  E error;
};

inline Failure<Error> fail(std::string text) {
  return {Error(std::move(text))};
}

template <class E>
Failure<E> fail_with(E error) {
  return {std::move(error)};
}

template <class T, class E = Error>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  template <class F>
  requires std::is_constructible_v<E, F> Result(Failure<F> f)
      : v_(std::in_place_index<1>, E(std::move(f.error))) {}  // NOLINT
  Result(const E& e) requires(!std::is_same_v<T, E>) : v_(std::in_place_index<1>, e) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const E& error() const {
    assert(!ok());
    return std::get<1>(v_);
  }

 private:
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  template <class F>
  requires std::is_constructible_v<E, F> Result(Failure<F> f)
      : error_(E(std::move(f.error))) {}  // NOLINT
  Result(const E& e) : error_(e) {}       // NOLINT

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const E& error() const {
    assert(!ok());
    return *error_;
  }

 private:
  std::optional<E> error_;
};

using Status = Result<void>;

}  // namespace ov
