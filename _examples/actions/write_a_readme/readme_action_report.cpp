// readme_action_report: writes README.md like readme_action, then reports to standard error the
// line "ran stuff", the content of every entry of the working directory that is not a directory
// (in byte order of names, each followed by a line end), and the working directory's path.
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

// One unbuffered write of `bytes` to standard error, the only stream the report goes to, whose
// failure loses these bytes alone: the report goes on whether or not anyone reads it. A stream
// that took nothing for the whole of the wait for it (about a second) is given up for the rest of
// the run, its later pieces skipped at once, since it would otherwise cost that wait for every
// piece; the fatal stop still tries its own message.
void report(std::string_view bytes) noexcept {
  static bool given_up = false;
  if (given_up) return;
  if (auto written = write_to_standard_error(bytes); !written) {
    given_up = took_nothing_for_the_wait(written.error());
  }
}

}  // namespace
}  // namespace readme

int main() {
  readme::start_run();
  if (auto written = readme::write_readme(); !written) readme::fatal_stop(written.error());
  readme::report("ran stuff\n");

  auto listing = readme::list_directory();
  if (!listing) readme::fatal_stop(listing.error());
  for (const char* name : *listing) {
    auto content = readme::read_entry(name);
    if (!content) readme::fatal_stop(content.error());
    if (!*content) continue;
    readme::report((*content)->text());
    readme::report("\n");
  }

  auto directory = readme::find_working_directory();
  if (!directory) readme::fatal_stop(directory.error());
  readme::report(directory->text());
  readme::report("\n");
  return 0;
}
