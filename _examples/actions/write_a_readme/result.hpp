// The value-or-Error that every fallible call returns.
#pragma once

#include <expected>

#include "error.hpp"

namespace readme {

template <class T>
using Result = std::expected<T, Error>;

using std::unexpected;

}  // namespace readme
