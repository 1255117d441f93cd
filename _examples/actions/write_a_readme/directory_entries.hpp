// Reading the working directory's entries, beneath the listing: each system's own.
#pragma once

#include "directory_listing.hpp"
#include "result.hpp"

namespace readme {

// Adds to `listing` the name of every entry of the working directory but its directories: "."
// and ".." never, a symbolic link whatever it leads to, an entry removed since the directory was
// read not. The directory is closed when this returns. A failure names "open", or what the
// system's listing calls, and the path ".".
[[nodiscard]] Result<void> list_entries(Listing& listing);

}  // namespace readme
