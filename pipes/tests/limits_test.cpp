// The pipe server at the limits of the process and against one user that takes connection after
// connection: the listener goes on, the socket stays, and everybody else is still served.

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "pipes/tests/ServerTesting.h"
#include "testsupport/ChildWait.h"

namespace zub {
namespace {

using test::PumpUntil;

int OpenDescriptors() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (dirent* e = readdir(d))
        n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

// Another process that holds count connections to the pipe until it is told to go (or the test
// ends), as a local user running its own clients would.
class ClientProcess {
  public:
    static constexpr int kMaxCount = 64;

    ClientProcess(const std::string& path, int count, uid_t uid) {
        int ready[2], go[2];
        if (count > kMaxCount || ::pipe(ready) != 0 || ::pipe(go) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            // The parent has threads: the child only makes system calls and allocates nothing,
            // as a lock another thread held at the fork stays held here.
            close(ready[0]);
            close(go[1]);
            if (uid != 0 && setuid(uid) != 0)
                _exit(2);
            pipe::UniqueFd held[kMaxCount];
            int made = 0;
            for (int i = 0; i < count; ++i)
                made += pipe::Connect(path, 2000, held[i]) == 0;
            char c = static_cast<char>(made);
            (void)!write(ready[1], &c, 1);
            (void)!read(go[0], &c, 1);
            _exit(0);
        }
        close(ready[1]);
        close(go[0]);
        go_ = go[1];
        char c = 0;
        pollfd p{ready[0], POLLIN, 0};
        if (poll(&p, 1, 30000 * test::kDeadlineScale) == 1 && read(ready[0], &c, 1) == 1)
            connected_ = c;
        close(ready[0]);
    }
    ~ClientProcess() { Leave(); }

    int Connected() const { return connected_; }
    // The process closes its connections and ends.
    void Leave() {
        if (pid_ <= 0)
            return;
        close(go_);
        test::WaitOrKill(pid_);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    int go_ = -1;
    int connected_ = 0;
};

class Limits : public ::testing::Test {
  protected:
    test::TempDir dir_;
    test::ScopedStores stores_{dir_};
    test::RecordingServer rec_;
    TPipeServer& server_ = rec_.server;
    std::string path_;

    void SetUp() override {
        // Another user must reach the socket through the test's folder.
        chmod(dir_.Path().c_str(), 0755);
        server_.SetActive(true);
        path_ = pipe::PipeSocketPath("TestPipe");
    }

    int ClientsOf(uid_t uid) {
        int n = 0;
        for (uint32_t p : server_.ClientPipes()) {
            pipe::PeerCredentials c;
            n += server_.ClientCredentials(p, c) && c.uid == uid;
        }
        return n;
    }

    // A client of this process that sends and gets an answer.
    bool Served() {
        pipe::UniqueFd fd;
        size_t before = rec_.messages.size();
        return pipe::Connect(path_, 5000, fd) == 0 && test::SendRaw(fd.Get(), "hello") &&
               PumpUntil([&] { return rec_.messages.size() > before; });
    }
};

TEST_F(Limits, OneUserCannotTakeEveryConnection) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run clients as another user";
    server_.MaxClientsPerUser = 3;
    ClientProcess nobody(path_, 6, 65534);
    ASSERT_EQ(nobody.Connected(), 6) << "the backlog takes them all";
    ASSERT_TRUE(PumpUntil([&] { return ClientsOf(65534) == 3; }));
    test::PumpFor(std::chrono::milliseconds(100));
    EXPECT_EQ(ClientsOf(65534), 3) << "the others were refused";
    EXPECT_TRUE(Served()) << "root is still served";
    EXPECT_TRUE(server_.Active());
    nobody.Leave();
    ASSERT_TRUE(PumpUntil([&] { return ClientsOf(65534) == 0; }));
    ClientProcess again(path_, 2, 65534);
    EXPECT_TRUE(PumpUntil([&] { return ClientsOf(65534) == 2; })) << "served again once they left";
}

// Out of descriptors, the listener refuses the one connection, reports it once and goes on; the
// socket stays, and clients are served again as soon as others leave.
TEST_F(Limits, ListenerSurvivesRunningOutOfDescriptors) {
    // UndefinedBehaviorSanitizer checks an object's type the first time it meets it through a
    // pipe of its own, and takes a sound object for a corrupt one when no descriptor is left: it
    // meets the server's worker and the error a refused client raises before the limit.
    ASSERT_TRUE(Served());
    ASSERT_TRUE(PumpUntil([&] { return server_.ClientCount() == 0; }));
    try {
        throw std::system_error(EMFILE, std::system_category());
    } catch (...) {
        try {
            throw;
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), EMFILE);
        }
    }
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = static_cast<rlim_t>(OpenDescriptors() + 24);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    ClientProcess many(path_, 40, 0);
    bool reported = PumpUntil([&] { return !rec_.errors.empty(); });
    test::PumpFor(std::chrono::milliseconds(200));
    setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_TRUE(reported);
    int shortages = 0;
    for (const auto& e : rec_.errors) {
        EXPECT_EQ(e.context, TPipeContext::pcListener);
        shortages += e.code == EMFILE;
    }
    EXPECT_EQ(shortages, 1) << "reported once, not for every refused connection";
    EXPECT_TRUE(server_.Active());
    EXPECT_TRUE(test::FileExists(path_)) << "the socket stays";
    many.Leave();
    ASSERT_TRUE(PumpUntil([&] { return server_.ClientCount() == 0; }));
    EXPECT_TRUE(Served());
}

}  // namespace
}  // namespace zub
