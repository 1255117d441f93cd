// The texts of Errors: the reasons the failure messages quote must read exactly so on every
// platform, whatever locale the environment names.
#include <gtest/gtest.h>

#include <cerrno>

#include "error.hpp"

namespace readme {
namespace {

struct Reason {
  int number;
  const char* text;
};

class ErrorReason : public testing::TestWithParam<Reason> {};

TEST_P(ErrorReason, ReadsAsQuoted) {
  EXPECT_EQ(error_reason(GetParam().number), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Numbers, ErrorReason,
                         testing::Values(Reason{ENOENT, "no such file or directory"},
                                         Reason{EACCES, "permission denied"},
                                         Reason{EISDIR, "is a directory"},
                                         Reason{EROFS, "read-only file system"},
                                         Reason{ENOSPC, "no space left on device"},
                                         Reason{ELOOP, "too many levels of symbolic links"},
                                         Reason{ENOMEM, "cannot allocate memory"},
                                         Reason{EIO, "input/output error"},
                                         Reason{ENOTDIR, "not a directory"},
                                         Reason{123456, "errno 123456"}, Reason{-1, "errno -1"}));

#ifdef __APPLE__
// What opening a socket fails with there.
TEST(ErrorReason, ReadsAsQuotedForASocketOnMacOS) {
  EXPECT_EQ(error_reason(EOPNOTSUPP), "operation not supported on socket");
}
#endif

#ifdef EDOTDOT
TEST(ErrorReason, KeepsTheCapitalsOfAnAbbreviation) {
  EXPECT_EQ(error_reason(EDOTDOT), "RFS specific error");
}
#endif

TEST(ErrorText, NamesOperationPathAndReason) {
  EXPECT_EQ(Error("open", "README.md", EISDIR).text(), "open README.md: is a directory");
  EXPECT_EQ(Error("lstat", "./gone", ENOENT).text(), "lstat ./gone: no such file or directory");
}

TEST(ErrorText, LeavesOutAMissingPath) {
  EXPECT_EQ(Error("getwd", ENOENT).text(), "getwd: no such file or directory");
}

TEST(ErrorText, KeepsThePathAsGiven) {
  const std::string path("line\nend \x01 and \xff", 16);
  EXPECT_EQ(Error("open", path, EACCES).text(), "open " + path + ": permission denied");
}

TEST(ErrorText, RemembersWhereItWasMade) {
  const unsigned line = __LINE__ + 1;
  const Error error("read", "x", EIO);
  EXPECT_EQ(error.found().line, line);
  EXPECT_STREQ(error.found().file, "tests/error_text_test.cpp");
}

}  // namespace
}  // namespace readme
