#include "readme_step.hpp"

#include <fcntl.h>

#include "system_calls.hpp"

namespace readme {

Result<void> write_readme() {
  // Read and write, not write-only, and no O_NOFOLLOW: a README.md that is a symbolic link is
  // written through. The name stays relative to the working directory.
  auto file = open_file(readme_name, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (!file) return unexpected(file.error());
  // The descriptor closes when this returns, after a failed write as after a good one.
  return write_all(file->get(), readme_content, readme_name);
}

}  // namespace readme
