// The POSIX listing's test of one entry.
#pragma once

#include <dirent.h>

#include "result.hpp"

namespace readme {

// Whether an entry of the open directory `directory` is listed: anything but a directory ("." and
// ".." too), by the entry's own type, so a symbolic link is listed whatever it leads to. An entry
// with inode 0, or one removed since the directory was read, is not. The type comes from the
// entry itself where the system gives one of the seven kinds of file; otherwise from the status
// of the name in `directory`, without following a link, whose failure reads "lstat ./NAME".
[[nodiscard]] Result<bool> is_listed(const dirent& entry, int directory);

}  // namespace readme
