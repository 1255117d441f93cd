// What the Windows layer's files share beneath the system layer: wide paths and handles.
#pragma once

#include <windows.h>

#include <string_view>

#include "file.hpp"
#include "heap_array.hpp"
#include "result.hpp"
#include "system_calls.hpp"

namespace readme {

// The handle a File holds on Windows.
[[nodiscard]] inline HANDLE handle_of(const File& file) noexcept {
  return reinterpret_cast<HANDLE>(file.get());
}

// The calling thread's last error, as the code an Error carries.
[[nodiscard]] inline int last_error() noexcept {
  return static_cast<int>(::GetLastError());
}

// The code the layer gives where a directory stands where a file was asked for, which Windows
// reports as a refused access: it reads "is a directory", as on POSIX.
// (ERROR_DIRECTORY_NOT_SUPPORTED, which not every SDK's headers name.)
inline constexpr int is_a_directory = 336;

// The sharing every open allows others, so that the programs never keep another process from a
// file it reads, writes, renames or deletes meanwhile.
inline constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Appends `path` (WTF-8) to `wide` as UTF-16 with a zero unit after it; false when the memory
// cannot be had.
[[nodiscard]] bool append_wide(HeapArray<wchar_t>& wide, std::string_view path) noexcept;

// The working directory as the beginning of its entries' full paths, with a backslash at its end:
// "\\?\C:\dir\" (or "\\?\UNC\server\share\dir\"), which the system takes as it is, so that no
// name is read as a device (CON, NUL, COM1, nul.txt) and no final dot or blank of a name is
// dropped. Made by the first call and kept for the run; a failure names "open" and ".".
[[nodiscard]] Result<const HeapArray<wchar_t>*> entry_path_prefix();

// Appends `path` (WTF-8) to `wide` as the system is to take it, with a zero unit after it: a
// relative one behind entry_path_prefix(), so that neither a device's name nor the length of the
// working directory's path changes what it names ("." the directory itself), an absolute one (a
// PWD) as it is. A failure names `operation` and `path`.
[[nodiscard]] Result<void> append_system_path(HeapArray<wchar_t>& wide, std::string_view path,
                                              Operation operation, SourcePlace where);

// The status of the open `file`, whose failure names "stat" and `path`.
[[nodiscard]] Result<FileStatus> handle_status(HANDLE file, std::string_view path,
                                               SourcePlace where);

}  // namespace readme
