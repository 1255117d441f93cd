#include "directory_listing.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "directory_stream.hpp"
#include "system_calls.hpp"

namespace readme {

namespace {

bool is_dot_or_dot_dot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

Result<bool> is_listed(const dirent& entry) {
  if (entry.d_ino == 0 || is_dot_or_dot_dot(entry.d_name)) return false;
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
      break;
  }
#endif
  const std::string path = std::string("./") + entry.d_name;
  auto status = link_status(path.c_str());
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
