#include "readme_step.hpp"

#include "system_calls.hpp"

namespace readme {

Result<void> write_readme() {
  // Opened for reading and writing, created or emptied, and written through a README.md that is
  // a symbolic link; the name stays relative to the working directory. After a failed write the
  // file closes itself as this returns, and the write's failure is the one reported (a close
  // failing after it changes nothing).
  auto file = open_readme(readme_name);
  if (!file) return unexpected(file.error());
  if (auto written = write_all(*file, readme_content, readme_name); !written) return written;
  // Some file systems report a lost write only here.
  return close_file(std::move(*file), readme_name);
}

}  // namespace readme
