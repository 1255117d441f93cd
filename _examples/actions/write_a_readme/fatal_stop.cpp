#include "fatal_stop.hpp"

#include <unistd.h>

#include <charconv>
#include <string>

#include "standard_error.hpp"

namespace readme {

namespace {

void append_place(std::string& trace, std::string_view label, SourcePlace place) {
  char line[16];
  const auto end = std::to_chars(line, line + sizeof line, place.line).ptr;
  trace += label;
  trace += " in ";
  trace += place.function;
  trace += " at ";
  trace += place.file;
  trace += ':';
  trace.append(line, end);
  trace += '\n';
}

}  // namespace

void fatal_stop(const Error& error, SourcePlace stopped) noexcept {
  write_to_standard_error("panic: " + error.text() + "\n");
  std::string trace = "\n";
  append_place(trace, "found", error.found());
  append_place(trace, "stopped", stopped);
  write_to_standard_error(trace);
  ::_exit(2);
}

}  // namespace readme
