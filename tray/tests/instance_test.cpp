/*
 * Checks the per-session instance guard: InstanceLockPath builds a lock file name inside
 * XDG_RUNTIME_DIR from the program and session, and TSingleInstance takes that file so that one
 * holder per path runs at a time. A second instance on a held path reports AlreadyRunning, and
 * destroying the holder frees the path for the next one. An empty path, a missing folder or a
 * planted link leave an instance that neither holds nor reports AlreadyRunning, so the agent
 * starts unguarded.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "testsupport/TempDir.h"
#include "tray/SingleInstance.h"

namespace zub {
namespace {

TEST(InstanceLockPath, NamedAfterProgramAndSessionInsideTheRuntimeFolder) {
    test::TempDir dir;
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.Path());
    EXPECT_EQ(InstanceLockPath("ZUBapp", std::string("c2")), dir.File("ZUBapp-c2.lock"));
    EXPECT_EQ(InstanceLockPath("ZUBapp", std::nullopt), dir.File("ZUBapp.lock"));
    // Each slash becomes an underscore, so "../../etc/x" stays one file name in the runtime
    // folder; the dots are kept as they are.
    EXPECT_EQ(InstanceLockPath("ZUBapp", std::string("../../etc/x")),
              dir.File("ZUBapp-.._.._etc_x.lock"));
    EXPECT_EQ(InstanceLockPath("a/b", std::string("3")), dir.File("a_b-3.lock"));
    // With XDG_RUNTIME_DIR set but empty there is no folder to use, and the path comes back empty.
    test::ScopedEnv none("XDG_RUNTIME_DIR", "");
    EXPECT_EQ(InstanceLockPath("ZUBapp", std::string("c2")), "");
}

TEST(SingleInstance, OneHolderPerSessionAndTheLockGoesWithIt) {
    test::TempDir dir;
    const std::string first = dir.File("ZUBapp-c1.lock");
    const std::string other = dir.File("ZUBapp-c2.lock");
    auto holder = std::make_unique<TSingleInstance>(first);
    EXPECT_TRUE(holder->Held());
    EXPECT_FALSE(holder->AlreadyRunning());
    struct stat st {};
    ASSERT_EQ(stat(first.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // This second instance lives in the same process as the holder and is still refused, so the
    // exclusion holds per open file, not per process.
    TSingleInstance second(first);
    EXPECT_TRUE(second.AlreadyRunning());
    EXPECT_FALSE(second.Held());
    TSingleInstance otherSession(other);
    EXPECT_FALSE(otherSession.AlreadyRunning());

    holder.reset();
    TSingleInstance next(first);
    EXPECT_FALSE(next.AlreadyRunning());
    EXPECT_TRUE(next.Held());
}

TEST(SingleInstance, WithoutAUsableFileTheAgentRunsUnguarded) {
    test::TempDir dir;
    TSingleInstance none("");
    EXPECT_FALSE(none.AlreadyRunning());
    EXPECT_FALSE(none.Held());
    TSingleInstance missingFolder(dir.File("no/such/folder.lock"));
    EXPECT_FALSE(missingFolder.AlreadyRunning());
    // A planted link is never followed.
    const std::string target = dir.File("target");
    const std::string link = dir.File("ZUBapp-c1.lock");
    // The link points at a file that does not exist yet, so a followed link would show up as a
    // created target.
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    TSingleInstance linked(link);
    EXPECT_FALSE(linked.Held());
    EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(SingleInstance, TheExecutableNameHasNoFolder) {
    const std::string name = OwnExecutableName();
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(name.find('/'), std::string::npos);
}

}  // namespace
}  // namespace zub
