// The value-or-Error that every fallible call returns.
#pragma once

#include <version>

#if !defined(__cpp_lib_expected) || __cpp_lib_expected < 202202L
#error "std::expected is needed: g++ 12, clang 16 with libc++ 16 (Xcode 15), or later"
#endif

#include <expected>

#include "error.hpp"

namespace readme {

template <class T>
using Result = std::expected<T, Error>;

using std::unexpected;

}  // namespace readme
