// The working directory's entries on Windows, as FindFirstFileExW lists them by the directory's
// full path, names turned from UTF-16 into WTF-8.
#include <cwchar>

#include "directory_entries.hpp"
#include "system_calls_windows.hpp"
#include "wtf8.hpp"

namespace readme {

namespace {

// A search of the directory, closed once.
class Search {
 public:
  explicit Search(HANDLE search) noexcept : search_(search) {}
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;
  ~Search() { ::FindClose(search_); }

  [[nodiscard]] HANDLE get() const noexcept { return search_; }

 private:
  HANDLE search_;
};

// Everything but directories: a symbolic link is listed whatever it leads to, a directory
// symbolic link among them, while a junction (a mount point) is the directory it stands for.
// Hidden and system files are listed like any other.
bool is_listed(const WIN32_FIND_DATAW& entry) noexcept {
  const std::wstring_view name(entry.cFileName);
  if (name == L"." || name == L"..") return false;
  if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return true;
  return (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         entry.dwReserved0 == IO_REPARSE_TAG_SYMLINK;
}

}  // namespace

Result<void> list_entries(Listing& listing) {
  auto prefix = entry_path_prefix();
  if (!prefix) return unexpected(prefix.error());
  HeapArray<wchar_t> pattern;
  if (!pattern.append((*prefix)->data(), (*prefix)->size()) || !append_wide(pattern, "*")) {
    return unexpected(Error("open", ".", no_memory));
  }
  WIN32_FIND_DATAW entry{};
  const HANDLE found =
      ::FindFirstFileExW(pattern.data(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr,
                         FIND_FIRST_EX_LARGE_FETCH);
  if (found == INVALID_HANDLE_VALUE) return unexpected(Error("open", ".", last_error()));
  const Search search(found);
  HeapArray<char> name;
  for (;;) {
    if (is_listed(entry)) {
      name.clear();
      if (!append_wtf8(name, entry.cFileName, std::wcslen(entry.cFileName)) ||
          !listing.add(name.text())) {
        return unexpected(Error("readdir", ".", no_memory));
      }
    }
    if (::FindNextFileW(search.get(), &entry) == 0) {
      if (const int failure = last_error(); failure != ERROR_NO_MORE_FILES) {
        return unexpected(Error("readdir", ".", failure));
      }
      return {};
    }
  }
}

}  // namespace readme
