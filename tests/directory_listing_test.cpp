// Entries whose type the listing does not give: some file systems answer "unknown" for every
// entry, and then the entry's own status decides. The file systems the program-level tests run
// on always give a type, so these entries are made here.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "directory_listing.hpp"
#include "scratch_directory.hpp"

namespace readme {
namespace {

namespace fs = std::filesystem;

// Runs each case with the scratch directory as the working directory, as the programs do.
class UntypedEntry : public testing::Test {
 protected:
  UntypedEntry() : previous_(fs::current_path()) {
    fs::create_directory(directory_ / "subdirectory");
    readme_test::write_file(directory_ / "file", "content");
    fs::create_directory_symlink("subdirectory", directory_ / "link-to-directory");
    fs::current_path(directory_.path());
  }
  ~UntypedEntry() override { fs::current_path(previous_); }

  static dirent entry(const std::string& name, unsigned char type = DT_UNKNOWN, ino_t inode = 1) {
    dirent made{};
    made.d_ino = inode;
    made.d_type = type;
    EXPECT_LT(name.size(), sizeof made.d_name);
    std::strncpy(made.d_name, name.c_str(), sizeof made.d_name - 1);
    return made;
  }

  static bool listed(const dirent& made) {
    const auto answer = is_listed(made);
    EXPECT_TRUE(answer) << ErrorText(answer.error()).text();
    return answer && *answer;
  }

 private:
  readme_test::ScratchDirectory directory_;
  fs::path previous_;
};

TEST_F(UntypedEntry, TakesItsTypeFromItsOwnStatus) {
  EXPECT_TRUE(listed(entry("file")));
  EXPECT_FALSE(listed(entry("subdirectory")));
  // A link is not a directory by its own type, whatever it points to.
  EXPECT_TRUE(listed(entry("link-to-directory")));
}

TEST_F(UntypedEntry, IsLeftOutWithoutAWordWhenItVanished) {
  EXPECT_FALSE(listed(entry("gone")));
}

TEST_F(UntypedEntry, StopsTheListingWhenItsStatusFails) {
  // A name under a regular file cannot be looked at; the listing never hands out such a name,
  // but it is the one failure of lstat other than ENOENT that can be made here without privilege.
  const auto answer = is_listed(entry("file/inside"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(ErrorText(answer.error()).text(), "lstat ./file/inside: not a directory");
}

TEST_F(UntypedEntry, LeavesOutInodeZeroWhateverItsType) {
  // Where the system gives no types, the status of the name decides: it must exist.
  readme_test::write_file(".hidden", "hidden");
  EXPECT_FALSE(listed(entry("file", DT_REG, 0)));
  EXPECT_TRUE(listed(entry(".hidden", DT_REG)));
}

}  // namespace
}  // namespace readme
