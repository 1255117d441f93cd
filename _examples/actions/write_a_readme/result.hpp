// The value-or-Error that every fallible call returns: std::expected where the standard library
// has it, and otherwise a small stand-in with the part of its interface the programs use
// (libc++ before 16 and libstdc++ under clang 14 lack <expected>).
#pragma once

#include <version>

#include "error.hpp"

#if defined(__cpp_lib_expected) && __cpp_lib_expected >= 202202L

#include <expected>

namespace readme {

template <class T>
using Result = std::expected<T, Error>;

using std::unexpected;

}  // namespace readme

#else

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace readme {

template <class E>
class unexpected {
 public:
  explicit unexpected(E error) : error_(std::move(error)) {}
  [[nodiscard]] E& error() & noexcept { return error_; }
  [[nodiscard]] E&& error() && noexcept { return std::move(error_); }

 private:
  E error_;
};

template <class E>
unexpected(E) -> unexpected<E>;

// A value of U may become the T held, unless U is the wrapper itself (a copy or a move) or an
// unexpected (a failure): Result<bool> must not take either as a bool.
template <class U, class T, class Wrapper, class Failure>
concept holds_as_value =
    std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, Wrapper> &&
    !std::is_same_v<std::remove_cvref_t<U>, Failure>;

template <class T, class E>
class [[nodiscard]] expected {
 public:
  template <class U = T>
  expected(U&& value) requires holds_as_value<U, T, expected, unexpected<E> >
      : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  expected(unexpected<E> failure) : state_(std::in_place_index<1>, std::move(failure).error()) {}

  [[nodiscard]] bool has_value() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }
  [[nodiscard]] T& operator*() & noexcept { return *std::get_if<0>(&state_); }
  [[nodiscard]] const T& operator*() const& noexcept { return *std::get_if<0>(&state_); }
  [[nodiscard]] T* operator->() noexcept { return std::get_if<0>(&state_); }
  [[nodiscard]] const T* operator->() const noexcept { return std::get_if<0>(&state_); }
  [[nodiscard]] const E& error() const& noexcept { return *std::get_if<1>(&state_); }

 private:
  std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] expected<void, E> {
 public:
  expected() = default;
  expected(unexpected<E> failure) : error_(std::move(failure).error()) {}

  [[nodiscard]] bool has_value() const noexcept { return !error_.has_value(); }
  explicit operator bool() const noexcept { return has_value(); }
  [[nodiscard]] const E& error() const& noexcept { return *error_; }

 private:
  std::optional<E> error_;
};

template <class T>
using Result = expected<T, Error>;

}  // namespace readme

#endif
