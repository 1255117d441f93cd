// The system layer on Windows: the wide-character file services of Win32, each called once here,
// never a C runtime's emulation of POSIX.
#include "system_calls_windows.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "wtf8.hpp"

namespace readme {

namespace {

// The most one ReadFile or WriteFile is asked to move; larger transfers go in parts.
constexpr std::size_t largest_transfer = std::size_t{1} << 30;

// A message this short goes out in one write, so that readers of a shared pipe never see it torn
// (the panic's, made of many pieces); a longer one goes piece by piece.
constexpr std::size_t gathered_at_most = 4096;

// The beginning of every entry's full path, made once (entry_path_prefix), and the value of the
// last variable asked for (environment_value): kept for the run, as their callers are told.
HeapArray<wchar_t> entry_prefix;
HeapArray<char> variable_value;

bool is_directory_path(const wchar_t* path) noexcept {
  const DWORD attributes = ::GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool is_directory_handle(HANDLE file) noexcept {
  BY_HANDLE_FILE_INFORMATION information{};
  return ::GetFileInformationByHandle(file, &information) != 0 &&
         (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The current directory as the system names it, into `units` with its zero unit; a failure names
// the operation "getwd".
Result<void> current_directory_units(HeapArray<wchar_t>& units, SourcePlace where) {
  for (DWORD capacity = MAX_PATH;;) {
    if (!units.reserve(capacity)) return unexpected(Error("getwd", no_memory, where));
    const DWORD length = ::GetCurrentDirectoryW(capacity, units.data());
    if (length == 0) return unexpected(Error("getwd", last_error(), where));
    // A buffer too small gets the size it needs, its zero unit counted.
    if (length < capacity) {
      units.grow_into_capacity(length);
      return {};
    }
    capacity = length;
  }
}

Result<void> write_pieces(HANDLE stream, std::span<Piece> pieces, std::string_view path,
                          SourcePlace where) noexcept {
  for (Piece& piece : pieces) {
    while (piece.size > 0) {
      DWORD taken = 0;
      const auto size = static_cast<DWORD>(std::min(piece.size, largest_transfer));
      if (::WriteFile(stream, piece.bytes, size, &taken, nullptr) == 0) {
        return unexpected(Error("write", path, last_error(), where));
      }
      // A write that takes nothing would take nothing again: stop rather than spin.
      if (taken == 0) return unexpected(Error("write", path, ERROR_WRITE_FAULT, where));
      piece.bytes += taken;
      piece.size -= taken;
    }
  }
  return {};
}

Result<void> write_to(HANDLE stream, std::span<Piece> pieces, std::string_view path,
                      SourcePlace where) noexcept {
  std::size_t total = 0;
  for (const Piece& piece : pieces) total += std::min(piece.size, gathered_at_most + 1);
  if (pieces.size() < 2 || total > gathered_at_most)
    return write_pieces(stream, pieces, path, where);
  char gathered[gathered_at_most];
  std::size_t size = 0;
  for (const Piece& piece : pieces) {
    std::memcpy(gathered + size, piece.bytes, piece.size);
    size += piece.size;
  }
  Piece whole{gathered, size};
  return write_pieces(stream, std::span(&whole, 1), path, where);
}

Result<void> write_to_standard_error_handle(std::span<Piece> pieces) noexcept {
  const HANDLE stream = ::GetStdHandle(STD_ERROR_HANDLE);
  if (stream == nullptr || stream == INVALID_HANDLE_VALUE) {
    return unexpected(Error("write", "standard error", ERROR_INVALID_HANDLE));
  }
  return write_to(stream, pieces, "standard error", SourcePlace::here());
}

}  // namespace

const int no_memory = ERROR_NOT_ENOUGH_MEMORY;

void File::close_quietly(Native native) noexcept {
  ::CloseHandle(reinterpret_cast<HANDLE>(native));
}

bool append_wide(HeapArray<wchar_t>& wide, std::string_view path) noexcept {
  constexpr wchar_t end = L'\0';
  return append_utf16(wide, path) && wide.append(&end, 1);
}

Result<const HeapArray<wchar_t>*> entry_path_prefix() {
  HeapArray<wchar_t>& prefix = entry_prefix;
  if (prefix.size() > 0) return &prefix;
  HeapArray<wchar_t> directory;
  if (auto found = current_directory_units(directory, SourcePlace::here()); !found) {
    return unexpected(Error("open", ".", found.error().error_number()));
  }
  const std::wstring_view path(directory.data(), directory.size());
  constexpr std::wstring_view verbatim = L"\\\\?\\";
  std::wstring_view rest = path;
  std::wstring_view start = verbatim;
  if (path.starts_with(verbatim)) {
    rest = path.substr(verbatim.size());
  } else if (path.starts_with(L"\\\\")) {
    start = L"\\\\?\\UNC\\";
    rest = path.substr(2);
  }
  constexpr wchar_t separator = L'\\';
  if (!prefix.append(start.data(), start.size()) || !prefix.append(rest.data(), rest.size()) ||
      (!rest.ends_with(separator) && !prefix.append(&separator, 1))) {
    prefix.clear();
    return unexpected(Error("open", ".", no_memory));
  }
  return &prefix;
}

Result<void> append_system_path(HeapArray<wchar_t>& wide, std::string_view path,
                                Operation operation, SourcePlace where) {
  const bool absolute =
      path.starts_with('/') || path.starts_with('\\') || (path.size() >= 2 && path[1] == ':');
  if (!absolute) {
    auto prefix = entry_path_prefix();
    if (!prefix) return unexpected(Error(operation, path, prefix.error().error_number(), where));
    if (!wide.append((*prefix)->data(), (*prefix)->size())) {
      return unexpected(Error(operation, path, no_memory, where));
    }
  }
  // Behind "\\?\" nothing is turned into something else: "." would be a name of its own.
  if (!append_wide(wide, !absolute && path == "." ? std::string_view() : path)) {
    return unexpected(Error(operation, path, no_memory, where));
  }
  return {};
}

Result<FileStatus> handle_status(HANDLE file, std::string_view path, SourcePlace where) {
  const DWORD type = ::GetFileType(file);
  if (type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE) {
    return FileStatus{FileKind::pipe_or_device, 0, 0, 0};
  }
  BY_HANDLE_FILE_INFORMATION information{};
  if (::GetFileInformationByHandle(file, &information) == 0) {
    return unexpected(Error("stat", path, last_error(), where));
  }
  const bool directory = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return FileStatus{
      directory ? FileKind::directory : FileKind::regular,
      std::uint64_t{information.nFileSizeHigh} << 32 | information.nFileSizeLow,
      information.dwVolumeSerialNumber,
      std::uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow,
  };
}

// The system layer's calls, on Windows.

Result<File> open_readme(const char* name, SourcePlace where) {
  HeapArray<wchar_t> path;
  if (auto made = append_system_path(path, name, "open", where); !made) {
    return unexpected(made.error());
  }
  // Opened where it is, or created, and then emptied: CREATE_ALWAYS would refuse a hidden or a
  // system file, and take its attributes away.
  const HANDLE file = ::CreateFileW(path.data(), GENERIC_READ | GENERIC_WRITE, share_all, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    int failure = last_error();
    if (failure == ERROR_ACCESS_DENIED && is_directory_path(path.data())) failure = is_a_directory;
    return unexpected(Error("open", name, failure, where));
  }
  File opened(reinterpret_cast<File::Native>(file));
  if (::SetEndOfFile(file) == 0) return unexpected(Error("open", name, last_error(), where));
  return opened;
}

Result<std::size_t> read_some(const File& file, char* buffer, std::size_t size,
                              std::string_view path, SourcePlace where) {
  DWORD count = 0;
  const auto asked = static_cast<DWORD>(std::min(size, largest_transfer));
  if (::ReadFile(handle_of(file), buffer, asked, &count, nullptr) == 0) {
    int failure = last_error();
    // A directory reached through a symbolic link opens, but cannot be read.
    if (is_directory_handle(handle_of(file))) failure = is_a_directory;
    return unexpected(Error("read", path, failure, where));
  }
  return count;
}

Result<void> write_all(const File& file, std::span<Piece> pieces, std::string_view path,
                       SourcePlace where) noexcept {
  return write_to(handle_of(file), pieces, path, where);
}

Result<void> write_all(const File& file, std::string_view bytes, std::string_view path,
                       SourcePlace where) noexcept {
  Piece piece = piece_of(bytes);
  return write_to(handle_of(file), std::span(&piece, 1), path, where);
}

Result<void> write_to_standard_error(std::span<Piece> pieces) noexcept {
  return write_to_standard_error_handle(pieces);
}

Result<void> write_to_standard_error(std::string_view bytes) noexcept {
  Piece piece = piece_of(bytes);
  return write_to_standard_error_handle(std::span(&piece, 1));
}

bool took_nothing_for_the_wait(const Error&) noexcept {
  // A write to a Windows stream waits for its reader itself.
  return false;
}

Result<FileStatus> file_status(const File& file, std::string_view path, SourcePlace where) {
  return handle_status(handle_of(file), path, where);
}

Result<FileStatus> path_status(const char* path, SourcePlace where) {
  HeapArray<wchar_t> wide;
  if (auto made = append_system_path(wide, path, "stat", where); !made) {
    return unexpected(made.error());
  }
  // Opened for its attributes alone, a directory among them (which only backup semantics open).
  const HANDLE file = ::CreateFileW(wide.data(), FILE_READ_ATTRIBUTES, share_all, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return unexpected(Error("stat", path, last_error(), where));
  const File opened(reinterpret_cast<File::Native>(file));
  return handle_status(file, path, where);
}

Result<void> close_file(File file, std::string_view path, SourcePlace where) {
  if (::CloseHandle(reinterpret_cast<HANDLE>(file.release())) == 0) {
    return unexpected(Error("close", path, last_error(), where));
  }
  return {};
}

Result<const char*> environment_value(const char* name, SourcePlace where) {
  HeapArray<wchar_t> wide_name;
  if (!append_wide(wide_name, name)) return unexpected(Error("getwd", no_memory, where));
  HeapArray<wchar_t> units;
  DWORD length = 0;
  for (DWORD capacity = 256;;) {
    if (!units.reserve(capacity)) return unexpected(Error("getwd", no_memory, where));
    length = ::GetEnvironmentVariableW(wide_name.data(), units.data(), capacity);
    // Unset, or empty: the two are alike to every caller.
    if (length == 0) return nullptr;
    if (length < capacity) break;
    // Too small: the size it needs, its zero unit counted.
    capacity = length;
  }
  HeapArray<char>& value = variable_value;
  value.clear();
  constexpr char end = '\0';
  if (!append_wtf8(value, units.data(), length) || !value.append(&end, 1)) {
    return unexpected(Error("getwd", no_memory, where));
  }
  return value.data();
}

Result<HeapArray<char>> current_directory(SourcePlace where) {
  HeapArray<wchar_t> units;
  if (auto found = current_directory_units(units, where); !found) {
    return unexpected(found.error());
  }
  HeapArray<char> path;
  if (!append_wtf8(path, units.data(), units.size())) {
    return unexpected(Error("getwd", no_memory, where));
  }
  return path;
}

void advise_huge_pages(void*, std::size_t) noexcept {}

void exit_now(int status) noexcept {
  ::ExitProcess(static_cast<UINT>(status));
}

}  // namespace readme
