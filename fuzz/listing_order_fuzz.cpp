// The listing's order, for any names: the names the input holds (split at its zero bytes, each
// no longer than a listing hands out, empty and repeated ones left out, as a directory holds
// none) must come out of the sort each once, in the order of their bytes compared as unsigned
// values with a name that begins another first. The model is the standard's own order of
// std::string, which compares as unsigned char.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "directory_listing.hpp"
#include "error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> names;
  std::set<std::string> ordered;
  const char* const bytes = reinterpret_cast<const char*>(data);
  for (std::size_t start = 0; start < size;) {
    std::size_t end = start;
    while (end < size && bytes[end] != '\0') ++end;
    std::string name(bytes + start, end - start);
    if (!name.empty() && name.size() <= readme::longest_name && ordered.insert(name).second) {
      names.push_back(name);
    }
    start = end + 1;
  }
  readme::Listing listing;
  for (const std::string& name : names) {
    if (!listing.add(name.c_str())) return 0;
  }
  if (!listing.sort()) return 0;
  auto expected = ordered.begin();
  for (const char* name : listing) {
    if (expected == ordered.end() || *expected != name) __builtin_trap();
    ++expected;
  }
  if (expected != ordered.end()) __builtin_trap();
  return 0;
}
