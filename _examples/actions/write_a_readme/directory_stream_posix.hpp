// DirectoryStream: the system's directory stream, owned and closed once.
#pragma once

#include <dirent.h>

#include <string_view>

#include "file.hpp"
#include "result.hpp"

namespace readme {

class DirectoryStream {
 public:
  // Takes over `directory`: the stream closes it, and it closes itself when the stream cannot be
  // made.
  [[nodiscard]] static Result<DirectoryStream> over(File directory, std::string_view path,
                                                    SourcePlace where = SourcePlace::here());

  DirectoryStream(DirectoryStream&& other) noexcept;
  DirectoryStream& operator=(DirectoryStream&&) = delete;
  DirectoryStream(const DirectoryStream&) = delete;
  DirectoryStream& operator=(const DirectoryStream&) = delete;
  ~DirectoryStream();

  // The next entry, or nullptr at the end of the directory. The entry stays valid until the next
  // call.
  [[nodiscard]] Result<const dirent*> next(std::string_view path,
                                           SourcePlace where = SourcePlace::here());

 private:
  explicit DirectoryStream(DIR* stream) noexcept : stream_(stream) {}

  DIR* stream_;
};

}  // namespace readme
