// readme_action_report: writes README.md like readme_action, then reports to standard error the
// line "ran stuff", the content of every entry of the working directory that is not a directory
// (in byte order of names, each followed by a line end), and the working directory's path.
#include <unistd.h>

#include <string_view>

#include "directory_listing.hpp"
#include "entry_content.hpp"
#include "fatal_stop.hpp"
#include "readme_step.hpp"
#include "run_start.hpp"
#include "system_calls.hpp"
#include "working_directory.hpp"

namespace readme {
namespace {

// One unbuffered write of `bytes` to standard error, the only stream the report goes to. A
// stream that fails a write (closed, a pipe without a reader, one that takes nothing for about a
// second) loses the rest of these bytes and every later piece, which is then skipped at once: the
// report goes on whether or not anyone reads it, but one that takes nothing would otherwise cost
// its wait for every piece. The fatal stop still tries its own message.
void write_to_standard_error(std::string_view bytes) noexcept {
  static bool given_up = false;
  if (given_up) return;
  if (!write_all(STDERR_FILENO, bytes, "standard error")) given_up = true;
}

}  // namespace
}  // namespace readme

int main() {
  readme::start_run();
  if (auto written = readme::write_readme(); !written) readme::fatal_stop(written.error());
  readme::write_to_standard_error("ran stuff\n");

  auto listing = readme::list_directory();
  if (!listing) readme::fatal_stop(listing.error());
  for (const char* name : *listing) {
    auto content = readme::read_entry(name);
    if (!content) readme::fatal_stop(content.error());
    if (!*content) continue;
    readme::write_to_standard_error((*content)->text());
    readme::write_to_standard_error("\n");
  }

  auto directory = readme::find_working_directory();
  if (!directory) readme::fatal_stop(directory.error());
  readme::write_to_standard_error(directory->text());
  readme::write_to_standard_error("\n");
  return 0;
}
