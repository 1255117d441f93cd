#include "directory_entries.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "directory_entries_posix.hpp"
#include "directory_stream_posix.hpp"
#include "system_calls_posix.hpp"

namespace readme {

// Every name the listing hands out fits an Error whole, behind "./".
static_assert(error_path_capacity >= 2 + sizeof(dirent::d_name) - 1,
              "an Error must hold \"./\" and the longest name of the system's dirent");

Result<bool> is_listed(const dirent& entry, int directory) {
  // "." and ".." need no test of their own: they are directories.
  if (entry.d_ino == 0) return false;
#ifdef DT_UNKNOWN
  switch (entry.d_type) {
    case DT_DIR:
      return false;
    case DT_REG:
    case DT_LNK:
    case DT_FIFO:
    case DT_CHR:
    case DT_BLK:
    case DT_SOCK:
      return true;
    default:
      // Unknown, or a type beyond these seven (a whiteout on a union mount): the entry's own
      // status says.
      break;
  }
#endif
  // Looked up in the listed directory itself, so that a name as long as the listing gives is
  // never cut, nor made too long for a path by the "./" that the Error shows before it.
  char shown[2 + sizeof entry.d_name] = "./";
  const std::size_t length = strnlen(entry.d_name, sizeof entry.d_name);
  std::memcpy(shown + 2, entry.d_name, length);
  auto status = link_stat_at(directory, entry.d_name, {shown, 2 + length});
  if (!status) {
    // Removed since it was listed: there is nothing left to report.
    if (status.error().error_number() == ENOENT) return false;
    return unexpected(status.error());
  }
  return !S_ISDIR(status->st_mode);
}

Result<void> list_entries(Listing& listing) {
  auto directory = open_file(".", O_RDONLY | O_CLOEXEC);
  if (!directory) return unexpected(directory.error());
  const int descriptor = descriptor_of(*directory);
  auto duplicate = duplicate_descriptor(descriptor, ".");
  if (!duplicate) return unexpected(duplicate.error());
  auto stream = DirectoryStream::over(std::move(*duplicate), ".");
  if (!stream) return unexpected(stream.error());
  for (;;) {
    auto entry = stream->next(".");
    if (!entry) return unexpected(entry.error());
    if (*entry == nullptr) return {};
    auto listed = is_listed(**entry, descriptor);
    if (!listed) return unexpected(listed.error());
    if (*listed && !listing.add((*entry)->d_name)) {
      return unexpected(Error("readdir", ".", ENOMEM));
    }
  }
}

}  // namespace readme
