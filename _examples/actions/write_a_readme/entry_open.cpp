#include "entry_open.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>

#include "system_calls.hpp"

namespace readme {

namespace {

// The first wait for a lease to be broken; each further one is twice as long, up to the longest,
// so that a long break costs few opens and a short one little time.
constexpr long first_lease_wait_ns = 1'000'000;
constexpr long longest_lease_wait_ns = 64'000'000;

// Linux breaks a lease that its holder keeps this long after the break began, unless the
// administrator set another time; the margin covers the last wait and the system's own rounding.
constexpr std::int64_t usual_lease_break_s = 45;
constexpr std::int64_t lease_break_margin_s = 5;

// The system's lease-break time in seconds. It is read only once an open has been refused, so a
// run that meets no lease opens nothing more; where the system does not say it (no /proc, or
// another system), the usual time stands.
std::int64_t lease_break_seconds() {
#ifdef __linux__
  // Far beyond any setting, and far from overflowing once in nanoseconds.
  constexpr std::int64_t longest_lease_break_s = std::int64_t{1} << 32;
  constexpr const char* setting = "/proc/sys/fs/lease-break-time";
  auto file = open_file(setting, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (!file) return usual_lease_break_s;
  char text[24];
  auto count = read_some(file->get(), text, sizeof text, setting);
  if (!count || *count == 0) return usual_lease_break_s;
  std::int64_t seconds = 0;
  std::size_t digits = 0;
  for (; digits < *count && text[digits] >= '0' && text[digits] <= '9'; ++digits) {
    seconds = std::min(seconds * 10 + (text[digits] - '0'), longest_lease_break_s);
  }
  if (digits == 0) return usual_lease_break_s;
  return seconds;
#else
  return usual_lease_break_s;
#endif
}

}  // namespace

Result<FileDescriptor> open_entry(const char* name) {
  long wait_ns = first_lease_wait_ns;
  std::optional<std::int64_t> give_up_at;
  for (;;) {
    auto file = open_file(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (file) return file;
    const int error_number = file.error().error_number();
    if (error_number != EWOULDBLOCK && error_number != EAGAIN) return file;
    auto now = monotonic_nanoseconds();
    if (!now) return unexpected(now.error());
    if (!give_up_at) {
      give_up_at = *now + (lease_break_seconds() + lease_break_margin_s) * 1'000'000'000;
    } else if (*now >= *give_up_at) {
      return file;
    }
    pause_for(wait_ns);
    wait_ns = std::min(wait_ns * 2, longest_lease_wait_ns);
  }
}

}  // namespace readme
