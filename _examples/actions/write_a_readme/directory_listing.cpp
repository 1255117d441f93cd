#include "directory_listing.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "directory_stream.hpp"
#include "system_calls.hpp"

namespace readme {

namespace {

EntryKind kind_of_mode(mode_t mode) {
  if (S_ISDIR(mode) || is_never_opened(mode)) return EntryKind::passed_over;
  return EntryKind::file;
}

}  // namespace

bool is_never_opened(mode_t mode) noexcept {
  return S_ISFIFO(mode) || S_ISCHR(mode) || S_ISBLK(mode);
}

Result<EntryKind> entry_kind(const dirent& entry) {
  // "." and ".." need no test of their own: they are directories.
  if (entry.d_ino == 0) return EntryKind::passed_over;
#ifdef DT_UNKNOWN
  switch (entry.d_type) {
    case DT_DIR:
    case DT_FIFO:
    case DT_CHR:
    case DT_BLK:
      return EntryKind::passed_over;
    case DT_LNK:
    case DT_REG:
    case DT_SOCK:
      return EntryKind::file;
    default:
      break;
  }
#endif
  // "./" and the name, which is shorter than d_name and so fits with its zero byte.
  char path[error_path_capacity] = "./";
  std::memcpy(path + 2, entry.d_name, strnlen(entry.d_name, sizeof entry.d_name - 1));
  auto status = link_status(path);
  if (!status) {
    // Removed since it was listed: there is nothing left to report.
    if (status.error().error_number() == ENOENT) return EntryKind::passed_over;
    return unexpected(status.error());
  }
  return kind_of_mode(status->st_mode);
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
    auto kind = entry_kind(**entry);
    if (!kind) return unexpected(kind.error());
    if (*kind != EntryKind::passed_over && !listing.add((*entry)->d_name)) {
      return unexpected(Error("readdir", ".", ENOMEM));
    }
  }
  listing.sort();
  return listing;
}

}  // namespace readme
