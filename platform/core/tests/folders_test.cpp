// Folders and files made with their own modes whatever the umask, and never through a link.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "platform/core/Folders.h"
#include "testsupport/TempDir.h"

namespace zub::files {
namespace {

// lstat reports a link's own mode rather than its target's. The mask keeps the permission and
// special bits, and a failed lstat leaves st zeroed, giving 0.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// Each parameter is a umask, so every check repeats under 027, 077 and 0.
class Modes : public ::testing::TestWithParam<mode_t> {
  protected:
    test::TempDir dir_;
};

TEST_P(Modes, MadeFoldersAndFilesGetTheirModeAndExistingOnesKeepTheirs) {
    ASSERT_EQ(mkdir(dir_.File("kept").c_str(), 0700), 0);
    {
        test::ScopedUmask mask(GetParam());
        // The trailing slash is stripped first. The second call finds the folder already there and
        // returns true without changing it.
        EXPECT_TRUE(MakeFolders(dir_.File("kept/a/b/"), 0755));
        EXPECT_TRUE(MakeFolders(dir_.File("kept/a/b"), 0755));
        int fd = OpenForAppend(dir_.File("kept/a/b/file"), 0644);
        ASSERT_GE(fd, 0);
        close(fd);
        // "old" exists at 0600 before OpenForAppend runs, so its mode must survive the open.
        std::ofstream(dir_.File("old")).close();
        chmod(dir_.File("old").c_str(), 0600);
        fd = OpenForAppend(dir_.File("old"), 0644);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    // "kept" existed at 0700 and keeps that mode, even though MakeFolders went through it asking
    // for 0755.
    EXPECT_EQ(ModeOf(dir_.File("kept")), 0700u);
    EXPECT_EQ(ModeOf(dir_.File("kept/a")), 0755u);
    EXPECT_EQ(ModeOf(dir_.File("kept/a/b")), 0755u);
    EXPECT_EQ(ModeOf(dir_.File("kept/a/b/file")), 0644u);
    EXPECT_EQ(ModeOf(dir_.File("old")), 0600u);
}

// %03o prints the umask as three octal digits, giving test names such as Umask027.
INSTANTIATE_TEST_SUITE_P(Umasks, Modes, ::testing::Values(027, 077, 0), [](const auto& info) {
    char name[16];
    std::snprintf(name, sizeof name, "Umask%03o", info.param);
    return std::string(name);
});

TEST(Folders, AFileInTheWayOrALinkInThePlaceOfTheFileFails) {
    test::TempDir dir;
    std::ofstream(dir.File("file")).close();
    EXPECT_FALSE(MakeFolders(dir.File("file"), 0755));
    // "file" as a parent fails: stat of "file/sub" fails, and the recursion on "file" finds a
    // non-folder.
    EXPECT_FALSE(MakeFolders(dir.File("file/sub"), 0755));
    // A link to a file elsewhere is not followed into a new file, nor made one.
    ASSERT_EQ(symlink(dir.File("target").c_str(), dir.File("link").c_str()), 0);
    // The plain open follows the dangling link and fails with ENOENT. The O_EXCL create then fails
    // with EEXIST because the link exists, and this repeats until the attempts run out.
    EXPECT_LT(OpenForAppend(dir.File("link"), 0644), 0);
    EXPECT_NE(access(dir.File("target").c_str(), F_OK), 0);
}

}  // namespace
}  // namespace zub::files
