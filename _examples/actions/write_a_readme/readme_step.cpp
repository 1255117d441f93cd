#include "readme_step.hpp"

#include <fcntl.h>

#include "system_calls.hpp"

namespace readme {

Result<void> write_readme() {
  // Read and write, not write-only, and no O_NOFOLLOW: a README.md that is a symbolic link is
  // written through. The name stays relative to the working directory.
  auto file = open_file(readme_name, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (!file) return unexpected(file.error());
  // After a failed write the descriptor closes itself as this returns, and the write's failure
  // is the one reported.
  if (auto written = write_all(file->get(), readme_content, readme_name); !written) return written;
  // Some file systems report a lost write only here.
  return close_file(std::move(*file), readme_name);
}

}  // namespace readme
