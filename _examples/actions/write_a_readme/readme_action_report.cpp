// readme_action_report: writes README.md like readme_action, then reports to standard error the
// line "ran stuff", the content of every entry of the working directory that is not a directory
// (in byte order of names, each followed by a line end), and the working directory's path.
#include "directory_listing.hpp"
#include "entry_content.hpp"
#include "fatal_stop.hpp"
#include "readme_step.hpp"
#include "run_start.hpp"
#include "standard_error.hpp"
#include "working_directory.hpp"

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
