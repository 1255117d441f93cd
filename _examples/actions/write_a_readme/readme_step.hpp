// The README step: afterwards the working directory holds README.md with exactly "# Readme".
#pragma once

#include <string_view>

#include "result.hpp"

namespace readme {

inline constexpr char readme_name[] = "README.md";
inline constexpr std::string_view readme_content = "# Readme";

[[nodiscard]] Result<void> write_readme();

}  // namespace readme
