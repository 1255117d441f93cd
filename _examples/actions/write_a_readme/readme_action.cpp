// readme_action: writes README.md, holding "# Readme", into the working directory.
#include "fatal_stop.hpp"
#include "readme_step.hpp"
#include "run_start.hpp"

int main() {
  readme::start_run();
  if (auto written = readme::write_readme(); !written) readme::fatal_stop(written.error());
  return 0;
}
