#include "directory_listing.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "directory_stream.hpp"
#include "system_calls.hpp"

namespace readme {

Result<bool> is_listed(const dirent& entry) {
  // "." and ".." need no test of their own: they are directories.
  if (entry.d_ino == 0) return false;
#ifdef DT_UNKNOWN
  if (entry.d_type != DT_UNKNOWN) return entry.d_type != DT_DIR;
#endif
  // "./" and the name, which is at most NAME_MAX bytes.
  char path[2 + longest_name + 1] = "./";
  std::memcpy(path + 2, entry.d_name, strnlen(entry.d_name, longest_name));
  auto status = link_status(path);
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
    auto listed = is_listed(**entry);
    if (!listed) return unexpected(listed.error());
    if (*listed && !listing.add((*entry)->d_name)) {
      return unexpected(Error("readdir", ".", ENOMEM));
    }
  }
  listing.sort();
  return listing;
}

}  // namespace readme
