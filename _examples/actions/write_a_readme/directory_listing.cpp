#include "directory_listing.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "directory_stream.hpp"
#include "system_calls.hpp"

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
  auto status = link_status_at(directory, entry.d_name, {shown, 2 + length});
  if (!status) {
    // Removed since it was listed: there is nothing left to report.
    if (status.error().error_number() == ENOENT) return false;
    return unexpected(status.error());
  }
  return !S_ISDIR(status->st_mode);
}

bool Listing::add(const char* name) noexcept {
  const std::size_t start = names_.size();
  return starts_.append(&start, 1) && names_.append(name, std::strlen(name) + 1);
}

void Listing::sort() noexcept {
  // strcmp compares bytes as unsigned values, and a name that is a prefix of another ends in the
  // zero byte, which sorts first.
  const char* names = names_.data();
  std::sort(starts_.begin(), starts_.end(), [names](std::size_t left, std::size_t right) {
    return std::strcmp(names + left, names + right) < 0;
  });
}

Result<Listing> list_directory() {
  auto directory = open_file(".", O_RDONLY | O_CLOEXEC);
  if (!directory) return unexpected(directory.error());
  auto duplicate = duplicate_descriptor(directory->get(), ".");
  if (!duplicate) return unexpected(duplicate.error());
  auto stream = DirectoryStream::over(std::move(*duplicate), ".");
  if (!stream) return unexpected(stream.error());

  Listing listing;
  for (;;) {
    auto entry = stream->next(".");
    if (!entry) return unexpected(entry.error());
    if (*entry == nullptr) break;
    auto listed = is_listed(**entry, directory->get());
    if (!listed) return unexpected(listed.error());
    if (*listed && !listing.add((*entry)->d_name)) {
      return unexpected(Error("readdir", ".", ENOMEM));
    }
  }
  listing.sort();
  return listing;
}

}  // namespace readme
