// The reasons of Windows's error codes: the POSIX words for each code that means what a POSIX
// error does, so that a message (and a script that matches it) reads the same on every system;
// the system's own English text for the other codes the file services give, written as the
// reasons are (lower case but for names and abbreviations, no final period); and "windows error
// N" for any other. The texts are the programs' own, never the system's message tables, which
// speak the machine's language.
#include <windows.h>

#include "error.hpp"

namespace readme {

namespace {

// Codes that not every SDK's headers name.
constexpr DWORD directory_not_supported = 336;  // ERROR_DIRECTORY_NOT_SUPPORTED
constexpr DWORD virus_infected = 225;           // ERROR_VIRUS_INFECTED

struct Described {
  DWORD code;
  const char* text;
};

constexpr Described descriptions[] = {
    // What POSIX has words for.
    {ERROR_FILE_NOT_FOUND, "no such file or directory"},
    {ERROR_PATH_NOT_FOUND, "no such file or directory"},
    {ERROR_INVALID_DRIVE, "no such file or directory"},
    {ERROR_BAD_PATHNAME, "no such file or directory"},
    {ERROR_ACCESS_DENIED, "permission denied"},
    {directory_not_supported, "is a directory"},
    {ERROR_DIRECTORY, "not a directory"},
    {ERROR_WRITE_PROTECT, "read-only file system"},
    {ERROR_DISK_FULL, "no space left on device"},
    {ERROR_HANDLE_DISK_FULL, "no space left on device"},
    {ERROR_FILENAME_EXCED_RANGE, "file name too long"},
    {ERROR_CANT_RESOLVE_FILENAME, "too many levels of symbolic links"},
    {ERROR_NOT_ENOUGH_MEMORY, "cannot allocate memory"},
    {ERROR_OUTOFMEMORY, "cannot allocate memory"},
    {ERROR_COMMITMENT_LIMIT, "cannot allocate memory"},
    {ERROR_TOO_MANY_OPEN_FILES, "too many open files"},
    {ERROR_INVALID_HANDLE, "bad file descriptor"},
    {ERROR_INVALID_PARAMETER, "invalid argument"},
    {ERROR_BROKEN_PIPE, "broken pipe"},
    {ERROR_NO_DATA, "broken pipe"},
    {ERROR_WRITE_FAULT, "input/output error"},
    {ERROR_READ_FAULT, "input/output error"},
    {ERROR_IO_DEVICE, "input/output error"},
    {ERROR_CRC, "input/output error"},
    {ERROR_NOT_SUPPORTED, "operation not supported"},
    {ERROR_FILE_EXISTS, "file exists"},
    {ERROR_ALREADY_EXISTS, "file exists"},
    {ERROR_DIR_NOT_EMPTY, "directory not empty"},
    {ERROR_FILE_TOO_LARGE, "file too large"},
    {ERROR_NOT_SAME_DEVICE, "invalid cross-device link"},
    // What only Windows says, in its English words.
    {ERROR_INVALID_FUNCTION, "incorrect function"},
    {ERROR_SHARING_VIOLATION,
     "the process cannot access the file because it is being used by another process"},
    {ERROR_LOCK_VIOLATION,
     "the process cannot access the file because another process has locked a portion of the "
     "file"},
    {ERROR_INVALID_NAME, "the filename, directory name, or volume label syntax is incorrect"},
    {ERROR_NOT_READY, "the device is not ready"},
    {ERROR_GEN_FAILURE, "a device attached to the system is not functioning"},
    {ERROR_BAD_NETPATH, "the network path was not found"},
    {ERROR_BAD_NET_NAME, "the network name cannot be found"},
    {ERROR_NETNAME_DELETED, "the specified network name is no longer available"},
    {ERROR_UNEXP_NET_ERR, "an unexpected network error occurred"},
    {ERROR_NETWORK_ACCESS_DENIED, "network access is denied"},
    {ERROR_FILE_CORRUPT, "the file or directory is corrupted and unreadable"},
    {ERROR_DISK_CORRUPT, "the disk structure is corrupted and unreadable"},
    {ERROR_CANT_ACCESS_FILE, "the file cannot be accessed by the system"},
    {ERROR_FILE_OFFLINE, "the file is currently not available for use on this computer"},
    {ERROR_DELETE_PENDING,
     "the file cannot be opened because it is in the process of being "
     "deleted"},
    {ERROR_NO_SYSTEM_RESOURCES,
     "insufficient system resources exist to complete the requested service"},
    {virus_infected,
     "operation did not complete successfully because the file contains a virus or potentially "
     "unwanted software"},
};

}  // namespace

Reason::Reason(int error_number) noexcept {
  for (const Described& described : descriptions) {
    if (static_cast<int>(described.code) == error_number) {
      take_text(described.text);
      return;
    }
  }
  take_number("windows error ", error_number);
}

}  // namespace readme
