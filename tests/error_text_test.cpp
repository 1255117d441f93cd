// The texts of Errors: the reasons the failure messages quote must read exactly so on every
// platform, whatever locale the environment names.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>

#include "error.hpp"

namespace readme {
namespace {

struct Quoted {
  int number;
  const char* text;
};

class ErrorReason : public testing::TestWithParam<Quoted> {};

TEST_P(ErrorReason, ReadsAsQuoted) {
  EXPECT_EQ(Reason(GetParam().number).text(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Numbers, ErrorReason,
                         testing::Values(Quoted{ENOENT, "no such file or directory"},
                                         Quoted{EACCES, "permission denied"},
                                         Quoted{EISDIR, "is a directory"},
                                         Quoted{EROFS, "read-only file system"},
                                         Quoted{ENOSPC, "no space left on device"},
                                         Quoted{ELOOP, "too many levels of symbolic links"},
                                         Quoted{123456, "errno 123456"}, Quoted{-1, "errno -1"},
                                         Quoted{INT_MAX, "errno 2147483647"}));

// The others read as the C library words them, the first letter lowered: glibc and macOS alike,
// musl in its own words.
constexpr Quoted c_librarys_words[] = {
    {EPERM, "operation not permitted"},
    {ENOTDIR, "not a directory"},
    {EEXIST, "file exists"},
    {EAGAIN, "resource temporarily unavailable"},
#if defined(__linux__) && !defined(__GLIBC__)
    {ENOMEM, "out of memory"},
    {EIO, "I/O error"},
    {ENAMETOOLONG, "filename too long"},
#else
    {ENOMEM, "cannot allocate memory"},
    {EIO, "input/output error"},
    {ENAMETOOLONG, "file name too long"},
#endif
};

INSTANTIATE_TEST_SUITE_P(CLibrarysWords, ErrorReason, testing::ValuesIn(c_librarys_words));

#ifdef __APPLE__
// What opening a socket fails with there.
TEST(ErrorReason, ReadsAsQuotedForASocketOnMacOS) {
  EXPECT_EQ(Reason(EOPNOTSUPP).text(), "operation not supported on socket");
}
#endif

// Only the first letter of the first word is lowered: capitals further on are names or
// abbreviations.
#ifdef EREMOTEIO
TEST(ErrorReason, KeepsTheCapitalsAfterTheFirstWordOnLinux) {
  EXPECT_EQ(Reason(EREMOTEIO).text(), "remote I/O error");
}
#endif
#ifdef EBADARCH
TEST(ErrorReason, KeepsTheCapitalsAfterTheFirstWordOnMacOS) {
  EXPECT_EQ(Reason(EBADARCH).text(), "bad CPU type in executable");
}
#endif

// glibc's words; musl has none for this number.
#if defined(EDOTDOT) && defined(__GLIBC__)
TEST(ErrorReason, KeepsTheCapitalsOfAnAbbreviation) {
  EXPECT_EQ(Reason(EDOTDOT).text(), "RFS specific error");
}
#endif

TEST(ErrorText, NamesOperationPathAndReason) {
  EXPECT_EQ(ErrorText(Error("open", "README.md", EISDIR)).text(), "open README.md: is a directory");
  EXPECT_EQ(ErrorText(Error("lstat", "./gone", ENOENT)).text(),
            "lstat ./gone: no such file or directory");
}

TEST(ErrorText, LeavesOutAMissingPath) {
  EXPECT_EQ(ErrorText(Error("getwd", ENOENT)).text(), "getwd: no such file or directory");
}

TEST(ErrorText, KeepsThePathAsGiven) {
  const std::string path("line\nend \x01 and \xff", 16);
  EXPECT_EQ(ErrorText(Error("open", path, EACCES)).text(), "open " + path + ": permission denied");
}

TEST(ErrorText, RemembersWhereItWasMade) {
  const unsigned line = __LINE__ + 1;
  const Error error("read", "x", EIO);
  EXPECT_EQ(error.found().line, line);
  EXPECT_STREQ(error.found().file, "tests/error_text_test.cpp");
}

}  // namespace
}  // namespace readme
