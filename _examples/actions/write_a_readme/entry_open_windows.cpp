// Opening one entry of the working directory to read it, on Windows: by its full path, through
// "\\?\", so that the name is the file's own whatever it reads as to the system otherwise (a
// device's, such as CON or nul.txt; one ending in a dot or a blank), and sharing everything, so
// that the programs never keep another process from the file. A symbolic link is followed; one to
// a directory opens (with backup semantics, which a directory needs), and its read then says what
// it is. A named pipe or a device that a link leads to shows in the file's status, and is passed
// over unread.
#include "system_calls_windows.hpp"

namespace readme {

Result<std::optional<File>> open_entry(const char* name) {
  HeapArray<wchar_t> path;
  if (auto made = append_system_path(path, name, "open", SourcePlace::here()); !made) {
    return unexpected(made.error());
  }
  const HANDLE file = ::CreateFileW(path.data(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return unexpected(Error("open", name, last_error()));
  return std::optional<File>(File(reinterpret_cast<File::Native>(file)));
}

}  // namespace readme
