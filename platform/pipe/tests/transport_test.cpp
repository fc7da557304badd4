/*
 * Tests the local pipe transport: how pipe names map to socket file paths, the file and folder
 * modes a Listener sets when it opens, the record framing of SendRecord and ReceiveRecord, peer
 * credentials, replacing stale sockets, and connection ids. Each Transport test starts with a
 * Listener opened in a fresh temporary folder. Pair connects a client and waits up to five seconds
 * for the listener to become readable before accepting, so each test starts from a connected pair.
 */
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
    // Each expected file name shows an escaping rule. A leading dot becomes %2E, so "." and ".."
    // never name the folder or its parent, while a later dot stays ("..", "%2E."). Slash, NUL,
    // percent and space become %XX. Letters, digits and .-_+ pass through. The NUL case passes its
    // length so the embedded byte is kept.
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
    // The folder and the escaped name are joined with a single slash.
    EXPECT_EQ(PipeSocketPath("/run/zub", "ZubPipe"), "/run/zub/ZubPipe");
}

TEST(PipePath, LongNamesAreHashedToDistinctFittingPaths) {
    std::string a(256, 'a');
    std::string b = a;
    // The two names differ only in their last byte, so distinct paths show that the hash covers
    // the whole name.
    b.back() = 'b';
    std::string pa = PipeSocketPath("/run/zub", a);
    std::string pb = PipeSocketPath("/run/zub", b);
    ASSERT_FALSE(pa.empty());
    // Strictly less, so the path and its terminating NUL fit in sun_path.
    EXPECT_LT(pa.size(), sizeof(sockaddr_un{}.sun_path));
    // rfind with position 0 returns 0 only when pa starts with the prefix.
    EXPECT_EQ(pa.rfind("/run/zub/%h", 0), 0u);
    EXPECT_NE(pa, pb);
    // A 200-byte folder leaves no room even for a hashed name, and the empty string reports that.
    EXPECT_EQ(PipeSocketPath(std::string(200, 'd'), "x"), "");
}

// Members are built in declaration order and destroyed in reverse. path_ needs dir_ first, and
// listener_ closes its socket before dir_ removes the folder.
class Transport : public ::testing::Test {
  protected:
    test::TempDir dir_;
    // The "pipes" folder does not exist yet. Open creates it, and the test below checks its mode.
    std::string path_ = dir_.File("pipes/Test");
    Listener listener_;

    void SetUp() override { ASSERT_EQ(listener_.Open(path_), 0); }

    // Connects a client and accepts its server end.
    void Pair(UniqueFd& client, UniqueFd& server) {
        ASSERT_EQ(Connect(path_, 1000, client), 0);
        pollfd p{listener_.Fd(), POLLIN, 0};
        // Waiting for readability makes sure the connection is queued before Accept runs.
        ASSERT_EQ(poll(&p, 1, 5000), 1);
        ASSERT_EQ(listener_.Accept(server), 0);
    }

    static IoResult ReceiveWaiting(int fd, std::vector<char>& buffer) {
        pollfd p{fd, POLLIN, 0};
        // The poll result is ignored. After a timeout, ReceiveRecord reports whatever state it
        // finds, so the test fails on its expectations instead of hanging.
        poll(&p, 1, 5000);
        return ReceiveRecord(fd, buffer);
    }
};

TEST_F(Transport, SocketIsOpenToEveryUserInACreatedFolder) {
    struct stat st {};
    ASSERT_EQ(lstat(path_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // 0666 lets any user connect. A 0755 folder lets others reach the socket but not replace it.
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    ASSERT_EQ(stat(dir_.File("pipes").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

// Started from a root shell with a narrow umask, every user can still reach the socket.
TEST(PipeFolder, ModesDoNotDependOnTheUmask) {
    test::TempDir dir;
    // Under umask 027, modes taken from the umask would come out as 0640 and 0750, so passing
    // shows that Open sets the modes explicitly.
    test::ScopedUmask narrow(027);
    std::string path = dir.File("pipes/Test");
    Listener listener;
    ASSERT_EQ(listener.Open(path), 0);
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    ASSERT_EQ(stat(dir.File("pipes").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

// A folder that others may write would let them swap the socket, or a symlink for it: one of
// ours is made safe and said so, a symlink is refused, and so is a folder of another user.
TEST(PipeFolder, FolderOthersCanChangeIsMadeSafeOrRefused) {
    test::TempDir dir;
    std::string folder = dir.File("open");
    ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
    // mkdir's mode is filtered by the umask, so chmod makes the folder 0777 for certain.
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    Listener listener;
    bool madeSafe = false;
    ASSERT_EQ(listener.Open(folder + "/Test", &madeSafe), 0);
    EXPECT_TRUE(madeSafe);
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    madeSafe = false;
    Listener again;
    EXPECT_EQ(again.Open(folder + "/Other", &madeSafe), 0);
    EXPECT_FALSE(madeSafe) << "a safe folder is nothing to report";

    ASSERT_EQ(symlink(folder.c_str(), dir.File("link").c_str()), 0);
    Listener viaLink;
    EXPECT_EQ(viaLink.Open(dir.File("link/Third")), EPERM);
    // The refused Open created nothing in the symlink's target.
    EXPECT_NE(lstat((folder + "/Third").c_str(), &st), 0);

    // Only root can give the folder another owner.
    if (geteuid() == 0) {
        std::string foreign = dir.File("foreign");
        ASSERT_EQ(mkdir(foreign.c_str(), 0755), 0);
        ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
        Listener inForeign;
        EXPECT_EQ(inForeign.Open(foreign + "/Test"), EPERM);
    }
}

TEST_F(Transport, EmptyRecordStaysDistinctFromTheEndOfTheStream) {
    UniqueFd client, server;
    Pair(client, server);
    std::vector<char> buffer;
    // Nothing has been sent yet, so a read returns kWouldBlock instead of blocking.
    EXPECT_EQ(ReceiveRecord(server.Get(), buffer).status, IoStatus::kWouldBlock);
    ASSERT_EQ(SendRecord(client.Get(), nullptr, 0).status, IoStatus::kDone);
    ASSERT_EQ(SendRecord(client.Get(), "abc", 3).status, IoStatus::kDone);
    IoResult r = ReceiveWaiting(server.Get(), buffer);
    EXPECT_EQ(r.status, IoStatus::kDone);
    // A zero-length record arrives as kDone with 0 bytes, while a closed peer gives kClosed
    // (checked below).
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
    // The buffer starts smaller than the 100000-byte record, so ReceiveRecord must grow it. After
    // the 1-byte record it stays at 100000.
    std::vector<char> buffer(65534);
    IoResult r = ReceiveWaiting(server.Get(), buffer);
    ASSERT_EQ(r.bytes, payload.size());
    EXPECT_EQ(std::memcmp(buffer.data(), payload.data(), payload.size()), 0);
    r = ReceiveWaiting(server.Get(), buffer);
    EXPECT_EQ(r.bytes, 1u);
    EXPECT_EQ(buffer.size(), payload.size());
}

// A record over the limit is taken off without a copy: the buffer keeps its size, and the next
// record is read as usual.
TEST_F(Transport, RecordOverTheLimitIsDroppedWithoutGrowingTheBuffer) {
    UniqueFd client, server;
    Pair(client, server);
    std::vector<char> big(150000, 'b');
    ASSERT_EQ(SendRecord(client.Get(), big.data(), big.size()).bytes, big.size());
    ASSERT_EQ(SendRecord(client.Get(), "next", 4).status, IoStatus::kDone);
    std::vector<char> buffer(1000);
    pollfd p{server.Get(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    // The limit of 100000 is below the 150000-byte record. The result is kFailed with EMSGSIZE,
    // and bytes still reports the record's full size.
    IoResult r = ReceiveRecord(server.Get(), buffer, 100000);
    EXPECT_EQ(r.status, IoStatus::kFailed);
    EXPECT_EQ(r.error, EMSGSIZE);
    EXPECT_EQ(r.bytes, big.size());
    EXPECT_EQ(buffer.size(), 1000u);
    // The oversized record was consumed, so this read gets "next" without polling again.
    r = ReceiveRecord(server.Get(), buffer, 100000);
    ASSERT_EQ(r.status, IoStatus::kDone);
    EXPECT_EQ(std::string(buffer.data(), r.bytes), "next");
}

// A peer that writes and closes while a record of ours is unread resets the connection; what it
// wrote before still arrives, then the end.
TEST_F(Transport, RecordsOfAPeerThatResetAreReadBeforeTheEnd) {
    UniqueFd client, server;
    Pair(client, server);
    // This record stays unread in the client's receive queue, so closing the client resets the
    // connection.
    ASSERT_EQ(SendRecord(server.Get(), "unread", 6).status, IoStatus::kDone);
    ASSERT_EQ(SendRecord(client.Get(), "last words", 10).status, IoStatus::kDone);
    client.Reset();
    std::vector<char> buffer;
    IoResult r = ReceiveWaiting(server.Get(), buffer);
    // On failure the message shows the errno.
    ASSERT_EQ(r.status, IoStatus::kDone) << r.error;
    EXPECT_EQ(std::string(buffer.data(), r.bytes), "last words");
    EXPECT_EQ(ReceiveWaiting(server.Get(), buffer).status, IoStatus::kClosed);
}

TEST_F(Transport, BothEndsSeeThePeersCredentials) {
    UniqueFd client, server;
    Pair(client, server);
    PeerCredentials cred;
    // Both ends live in this process, so each side's peer has this process's uid and pid.
    ASSERT_TRUE(GetPeerCredentials(client.Get(), cred));
    EXPECT_EQ(cred.uid, geteuid());
    EXPECT_EQ(cred.pid, getpid());
    ASSERT_TRUE(GetPeerCredentials(server.Get(), cred));
    EXPECT_EQ(cred.uid, geteuid());
}

TEST_F(Transport, StaleSocketIsReplacedButALiveServerIsNot) {
    Listener second;
    // A live listener holds the path, so a second Open is refused.
    EXPECT_EQ(second.Open(path_), EADDRINUSE);
    // Leave the file behind as a crashed server would.
    int fd = dup(listener_.Fd());
    // Assigning a default Listener closes the old one.
    listener_ = Listener();
    struct stat st {};
    EXPECT_NE(lstat(path_.c_str(), &st), 0) << "a closed listener removes its socket";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path_.c_str());
    ::close(fd);
    // Binding a new socket and closing it without unlinking leaves a socket file with nobody
    // listening, as a crash would. Open must replace that file, unlike a live server's.
    int stale = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(stale);
    ASSERT_EQ(lstat(path_.c_str(), &st), 0);
    EXPECT_EQ(second.Open(path_), 0);
    UniqueFd client;
    EXPECT_EQ(Connect(path_, 1000, client), 0);
}

TEST_F(Transport, ListenerLeavesAForeignSocketFileInPlace) {
    // Unlinking lets other bind a new socket at the same path. Closing listener_ afterwards must
    // leave other's file in place.
    unlink(path_.c_str());
    Listener other;
    ASSERT_EQ(other.Open(path_), 0);
    listener_.Close();
    struct stat st {};
    EXPECT_EQ(lstat(path_.c_str(), &st), 0);
}

TEST_F(Transport, ConnectFailsAtOnceWithoutSocketAndTimesOutOnAFullBacklog) {
    UniqueFd client;
    // A missing socket fails at once with ENOENT instead of waiting out the 5000 ms.
    EXPECT_EQ(Connect(dir_.File("pipes/None"), 5000, client), ENOENT);

    std::string full = dir_.File("pipes/Full");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, full.c_str());
    UniqueFd server(socket(AF_UNIX, SOCK_SEQPACKET, 0));
    ASSERT_EQ(bind(server.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // With backlog 0 and no accepts, connections queue until the queue is full. Then Connect's 100
    // ms wait ends in EAGAIN.
    ASSERT_EQ(listen(server.Get(), 0), 0);
    std::vector<UniqueFd> queued;
    auto start = std::chrono::steady_clock::now();
    int error = 0;
    // The cap of 16 ends the loop even if the queue takes more, in which case the EAGAIN check
    // fails.
    while (error == 0 && queued.size() < 16) {
        UniqueFd c;
        error = Connect(full, 100, c);
        if (error == 0)
            queued.push_back(std::move(c));
    }
    EXPECT_EQ(error, EAGAIN);
    // The 20-second bound shows that each 100 ms timeout is honoured.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(ConnectionIds, NeverZeroNeverAllOnesNeverRepeated) {
    std::set<uint32_t> seen;
    for (int i = 0; i < 10000; ++i) {
        uint32_t id = NextConnectionId();
        EXPECT_NE(id, 0u);
        EXPECT_NE(id, 0xFFFFFFFFu);
        // insert returns false in second when an id repeats.
        EXPECT_TRUE(seen.insert(id).second);
    }
}

}  // namespace
}  // namespace zub::pipe
