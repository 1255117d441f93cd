// A fresh temporary directory for one test case, removed afterwards, with helpers to fill it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace readme_test {

class ScratchDirectory {
 public:
  ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  ~ScratchDirectory();

  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] std::string operator/(std::string_view name) const;

  // Lets the unprivileged user enter the directory (but not write into it).
  void open_to_others() const;

 private:
  std::string path_;
};

// What the file system under a directory may refuse, probed there: each says why, or is empty
// when the file system takes it.
// A name that is not valid UTF-8 (APFS refuses those).
std::string name_obstacle(const ScratchDirectory& directory, const std::string& name);
// Two names that differ only in case, each a file of its own (not on a case-insensitive volume).
std::string case_obstacle(const ScratchDirectory& directory);
// A path of `length` bytes below the directory (macOS's PATH_MAX is 1024).
std::string path_length_obstacle(const ScratchDirectory& directory, std::size_t length);

void write_file(const std::string& path, std::string_view content, mode_t mode = 0644);
std::string read_file(const std::string& path);
mode_t permission_bits(const std::string& path);

}  // namespace readme_test
