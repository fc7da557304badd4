#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/pipe/PipePath.h"
#include "platform/pipe/Socket.h"
#include "testsupport/TempDir.h"

namespace zub::pipe {
namespace {

TEST(PipePath, EscapingKeepsEveryNameInsideTheFolder) {
    struct Case {
        std::string name;
        std::string file;
    };
    const Case cases[] = {
        {"ZubPipe", "ZubPipe"},
        {"a.b-c_d+e", "a.b-c_d+e"},
        {".", "%2E"},
        {"..", "%2E."},
        {"../etc", "%2E.%2Fetc"},
        {"a/b", "a%2Fb"},
        {std::string("a\0b", 3), "a%00b"},
        {"50%", "50%25"},
        {"a b", "a%20b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EscapePipeName(c.name), c.file) << c.name;
    EXPECT_EQ(PipeSocketPath("/run/zub", "ZubPipe"), "/run/zub/ZubPipe");
}

TEST(PipePath, LongNamesAreHashedToDistinctFittingPaths) {
    std::string a(256, 'a');
    std::string b = a;
    b.back() = 'b';
    std::string pa = PipeSocketPath("/run/zub", a);
    std::string pb = PipeSocketPath("/run/zub", b);
    ASSERT_FALSE(pa.empty());
    EXPECT_LT(pa.size(), sizeof(sockaddr_un{}.sun_path));
    EXPECT_EQ(pa.rfind("/run/zub/%h", 0), 0u);
    EXPECT_NE(pa, pb);
    EXPECT_EQ(PipeSocketPath(std::string(200, 'd'), "x"), "");
}

class Transport : public ::testing::Test {
  protected:
    test::TempDir dir_;
    std::string path_ = dir_.File("pipes/Test");
    Listener listener_;

    void SetUp() override { ASSERT_EQ(listener_.Open(path_), 0); }

    // Connects a client and accepts its server end.
    void Pair(UniqueFd& client, UniqueFd& server) {
        ASSERT_EQ(Connect(path_, 1000, client), 0);
        pollfd p{listener_.Fd(), POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 5000), 1);
        ASSERT_EQ(listener_.Accept(server), 0);
    }

    static IoResult ReceiveWaiting(int fd, std::vector<char>& buffer) {
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 5000);
        return ReceiveRecord(fd, buffer);
    }
};

TEST_F(Transport, SocketIsOpenToEveryUserInACreatedFolder) {
    struct stat st {};
    ASSERT_EQ(lstat(path_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    ASSERT_EQ(stat(dir_.File("pipes").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(Transport, EmptyRecordStaysDistinctFromTheEndOfTheStream) {
    UniqueFd client, server;
    Pair(client, server);
    std::vector<char> buffer;
    EXPECT_EQ(ReceiveRecord(server.Get(), buffer).status, IoStatus::kWouldBlock);
    ASSERT_EQ(SendRecord(client.Get(), nullptr, 0).status, IoStatus::kDone);
    ASSERT_EQ(SendRecord(client.Get(), "abc", 3).status, IoStatus::kDone);
    IoResult r = ReceiveWaiting(server.Get(), buffer);
    EXPECT_EQ(r.status, IoStatus::kDone);
    EXPECT_EQ(r.bytes, 0u);
    r = ReceiveWaiting(server.Get(), buffer);
    ASSERT_EQ(r.status, IoStatus::kDone);
    EXPECT_EQ(std::string(buffer.data(), r.bytes), "abc");
    client.Reset();
    EXPECT_EQ(ReceiveWaiting(server.Get(), buffer).status, IoStatus::kClosed);
    EXPECT_EQ(SendRecord(server.Get(), "x", 1).status, IoStatus::kClosed);
}

TEST_F(Transport, LongRecordArrivesWholeAndTheBufferOnlyGrows) {
    UniqueFd client, server;
    Pair(client, server);
    std::vector<char> payload(100000);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>(i * 7);
    ASSERT_EQ(SendRecord(client.Get(), payload.data(), payload.size()).bytes, payload.size());
    ASSERT_EQ(SendRecord(client.Get(), "z", 1).status, IoStatus::kDone);
    std::vector<char> buffer(65534);
    IoResult r = ReceiveWaiting(server.Get(), buffer);
    ASSERT_EQ(r.bytes, payload.size());
    EXPECT_EQ(std::memcmp(buffer.data(), payload.data(), payload.size()), 0);
    r = ReceiveWaiting(server.Get(), buffer);
    EXPECT_EQ(r.bytes, 1u);
    EXPECT_EQ(buffer.size(), payload.size());
}

TEST_F(Transport, BothEndsSeeThePeersCredentials) {
    UniqueFd client, server;
    Pair(client, server);
    PeerCredentials cred;
    ASSERT_TRUE(GetPeerCredentials(client.Get(), cred));
    EXPECT_EQ(cred.uid, geteuid());
    EXPECT_EQ(cred.pid, getpid());
    ASSERT_TRUE(GetPeerCredentials(server.Get(), cred));
    EXPECT_EQ(cred.uid, geteuid());
}

TEST_F(Transport, StaleSocketIsReplacedButALiveServerIsNot) {
    Listener second;
    EXPECT_EQ(second.Open(path_), EADDRINUSE);
    // Leave the file behind as a crashed server would.
    int fd = dup(listener_.Fd());
    listener_ = Listener();
    struct stat st {};
    EXPECT_NE(lstat(path_.c_str(), &st), 0) << "a closed listener removes its socket";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path_.c_str());
    ::close(fd);
    int stale = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(stale);
    ASSERT_EQ(lstat(path_.c_str(), &st), 0);
    EXPECT_EQ(second.Open(path_), 0);
    UniqueFd client;
    EXPECT_EQ(Connect(path_, 1000, client), 0);
}

TEST_F(Transport, ListenerLeavesAForeignSocketFileInPlace) {
    unlink(path_.c_str());
    Listener other;
    ASSERT_EQ(other.Open(path_), 0);
    listener_.Close();
    struct stat st {};
    EXPECT_EQ(lstat(path_.c_str(), &st), 0);
}

TEST_F(Transport, ConnectFailsAtOnceWithoutSocketAndTimesOutOnAFullBacklog) {
    UniqueFd client;
    EXPECT_EQ(Connect(dir_.File("pipes/None"), 5000, client), ENOENT);

    std::string full = dir_.File("pipes/Full");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, full.c_str());
    UniqueFd server(socket(AF_UNIX, SOCK_SEQPACKET, 0));
    ASSERT_EQ(bind(server.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(server.Get(), 0), 0);
    std::vector<UniqueFd> queued;
    auto start = std::chrono::steady_clock::now();
    int error = 0;
    while (error == 0 && queued.size() < 16) {
        UniqueFd c;
        error = Connect(full, 100, c);
        if (error == 0)
            queued.push_back(std::move(c));
    }
    EXPECT_EQ(error, EAGAIN);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(ConnectionIds, NeverZeroNeverAllOnesNeverRepeated) {
    std::set<uint32_t> seen;
    for (int i = 0; i < 10000; ++i) {
        uint32_t id = NextConnectionId();
        EXPECT_NE(id, 0u);
        EXPECT_NE(id, 0xFFFFFFFFu);
        EXPECT_TRUE(seen.insert(id).second);
    }
}

}  // namespace
}  // namespace zub::pipe
