// Entries whose type the listing does not give: some file systems answer "unknown" for every
// entry, a union mount may answer with a type beyond the seven kinds of file (a whiteout), and
// then the entry's own status decides. The file systems the program-level tests run on always
// give one of the seven, so these entries are made here.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "directory_entries_posix.hpp"
#include "file.hpp"
#include "scratch_directory.hpp"
#include "system_calls_posix.hpp"

namespace readme {
namespace {

namespace fs = std::filesystem;

// The longest name this system's listing hands out.
constexpr std::size_t longest_listed_name = sizeof(dirent::d_name) - 1;

// The longest name this file system takes: 255 characters of three bytes each where names are
// bounded by characters (macOS), else 255 bytes.
std::string longest_file_name(const readme_test::ScratchDirectory& directory) {
  std::string wide;
  for (int i = 0; i < 255; ++i) wide += "\xe3\x81\x82";
  for (const std::string& name : {wide, std::string(255, 'n')}) {
    if (name.size() > longest_listed_name) continue;
    const int made = ::open((directory / name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (made >= 0) {
      ::close(made);
      return name;
    }
  }
  return {};
}

// The types that leave the entry to its own status: "unknown", and any beyond the seven.
std::vector<unsigned char> untyped() {
  std::vector<unsigned char> types;
#ifdef DT_UNKNOWN
  types.push_back(DT_UNKNOWN);
#endif
#ifdef DT_WHT
  types.push_back(DT_WHT);
#endif
  types.push_back(42);
  return types;
}

// Each case looks names up in the scratch directory, as the listing does in the one it lists.
class UntypedEntry : public testing::Test {
 protected:
  UntypedEntry() : open_(::open(directory_.path().c_str(), O_RDONLY | O_CLOEXEC)) {
    fs::create_directory(directory_ / "subdirectory");
    readme_test::write_file(directory_ / "file", "content");
    fs::create_directory_symlink("subdirectory", directory_ / "link-to-directory");
  }

  static dirent entry(const std::string& name, unsigned char type, ino_t inode = 1) {
    dirent made{};
    made.d_ino = inode;
    made.d_type = type;
    EXPECT_LT(name.size(), sizeof made.d_name);
    std::strncpy(made.d_name, name.c_str(), sizeof made.d_name - 1);
    return made;
  }

  bool listed(const dirent& made) {
    const auto answer = is_listed(made, descriptor_of(open_));
    EXPECT_TRUE(answer) << ErrorText(answer.error()).text();
    return answer && *answer;
  }

  readme_test::ScratchDirectory directory_;
  File open_;
};

TEST_F(UntypedEntry, TakesItsTypeFromItsOwnStatus) {
  const std::string longest = longest_file_name(directory_);
  ASSERT_FALSE(longest.empty()) << "no name of 255 characters could be made";
  for (const unsigned char type : untyped()) {
    SCOPED_TRACE("type " + std::to_string(type));
    EXPECT_TRUE(listed(entry("file", type)));
    EXPECT_FALSE(listed(entry("subdirectory", type)));
    // A link is not a directory by its own type, whatever it points to.
    EXPECT_TRUE(listed(entry("link-to-directory", type)));
    // The name is looked up whole, however long.
    EXPECT_TRUE(listed(entry(longest, type))) << longest.size() << "-byte name";
    // Removed since it was listed: left out without a word.
    EXPECT_FALSE(listed(entry("gone", type)));
  }
}

// One of the seven kinds is taken as the listing gives it, without a look: where the programs
// are built to know them.
#if defined(DT_UNKNOWN) && !defined(READMEACTION_POSIX_ONLY)
TEST_F(UntypedEntry, TakesAnyOfTheSevenKindsAsGiven) {
  for (const int type : {DT_REG, DT_LNK, DT_FIFO, DT_CHR, DT_BLK, DT_SOCK}) {
    EXPECT_TRUE(listed(entry("gone", static_cast<unsigned char>(type)))) << "type " << type;
  }
  EXPECT_FALSE(listed(entry("file", DT_DIR)));
}
#endif

// A name under a regular file cannot be looked at; the listing never hands out such a name, but
// it is the one failure of lstat other than ENOENT that can be made here without privilege. Its
// Error holds "./" and the name whole, at the longest the listing can give.
TEST_F(UntypedEntry, StopsTheListingWhenItsStatusFails) {
  std::string name = "file";
  while (name.size() < longest_listed_name) {
    name += longest_listed_name - name.size() >= 2 ? "/x" : "x";
  }
  for (const unsigned char type : untyped()) {
    const auto answer = is_listed(entry(name, type), descriptor_of(open_));
    ASSERT_FALSE(answer);
    EXPECT_EQ(ErrorText(answer.error()).text(), "lstat ./" + name + ": not a directory");
  }
}

TEST_F(UntypedEntry, LeavesOutInodeZeroWhateverItsType) {
  for (const unsigned char type : untyped()) EXPECT_FALSE(listed(entry("file", type, 0)));
#ifdef DT_REG
  EXPECT_FALSE(listed(entry("file", DT_REG, 0)));
#endif
}

}  // namespace
}  // namespace readme
