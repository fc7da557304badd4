// The balloon as a desktop notification, against a notification server on a private session bus:
// what it sends, the escaping the server's capabilities call for, and the close after 10 s.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <mutex>

#include "testsupport/Deadlines.h"
#include "tray/BalloonHint.h"

namespace zub {
namespace {

// A notification server that records its calls; ids count up from 7 and a replaced
// notification keeps its id, as real servers do.
class FakeNotificationServer : public QDBusVirtualObject {
  public:
    // Capabilities is the list that every GetCapabilities call gets back; the tests pass {"body",
    // "body-markup"} or {"body"} to see how the balloon text changes with it.
    explicit FakeNotificationServer(QStringList Capabilities)
        : capabilities_(std::move(Capabilities)) {}

    // There is no introspection data, so handleMessage answers each call by its member name and
    // argument count alone.
    QString introspect(const QString&) const override { return QString(); }

    // The arguments follow the desktop notification specification: Notify's eight arguments hold
    // the replaced id at 1, the icon at 2, the summary at 3, the body at 4 and the expiry in ms at
    // 7. Returning true means this object has answered the call itself.
    bool handleMessage(const QDBusMessage& Message, const QDBusConnection& Connection) override {
        const QString member = Message.member();
        const QList<QVariant> args = Message.arguments();
        QDBusMessage reply;
        // The lock is needed because Calls reads calls_ from the test's thread.
        std::lock_guard<std::mutex> lock(mutex_);
        if (member == "GetCapabilities") {
            reply = Message.createReply(capabilities_);
        } else if (member == "Notify" && args.size() == 8) {
            uint id = args[1].toUInt();
            // A replaced id of 0 asks for a new notification and takes the next id. Any other id
            // is kept, so a replacement keeps the id it replaces.
            if (id == 0)
                id = nextId_++;
            // For example, a first Notify with replaces 0 records "notify 7 replaces 0:
            // dialog-information | Kestrova | … | 30000".
            calls_ << QString("notify %1 replaces %2: %3 | %4 | %5 | %6")
                          .arg(id)
                          .arg(args[1].toUInt())
                          .arg(args[2].toString(), args[3].toString(), args[4].toString())
                          .arg(args[7].toInt());
            reply = Message.createReply(QVariant::fromValue(id));
        } else if (member == "CloseNotification" && args.size() == 1) {
            calls_ << QString("close %1").arg(args[0].toUInt());
            reply = Message.createReply();
        } else {
            // Any other member, or a known member with the wrong number of arguments, gets an
            // UnknownMethod error, so the caller sees a failure instead of waiting for a reply.
            reply = Message.createErrorReply(QDBusError::UnknownMethod, member);
        }
        Connection.send(reply);
        return true;
    }

    QStringList Calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

  private:
    const QStringList capabilities_;
    mutable std::mutex mutex_;
    QStringList calls_;
    // Ids are handed out in the order Notify calls with replaces 0 arrive: the first gets 7, the
    // second 8.
    uint nextId_ = 7;
};

class NotificationBalloon : public ::testing::Test {
  protected:
    void SetUp() override {
        // A bus of its own, without the machine's service files: no notification server can be
        // started on it but the test's.
        ASSERT_TRUE(dir_.isValid());
        // The config lets the daemon listen on a socket in the temporary folder, and its policy
        // allows every send and every name, so the test's server can own the notifications name.
        QFile config(dir_.filePath("bus.conf"));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(
            QString("<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                    "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                    "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>")
                .arg(dir_.path())
                .toUtf8());
        config.close();
        // --print-address=1 makes the daemon write its bus address to stdout, the only way the
        // test learns it.
        daemon_.start("/usr/bin/dbus-daemon", {"--config-file=" + config.fileName(), "--nofork",
                                               "--nopidfile", "--print-address=1"});
        ASSERT_TRUE(daemon_.waitForStarted(Deadline()));
        QByteArray address;
        const QDeadlineTimer deadline(Deadline());
        // Reading stops at the first newline, at the deadline or when the daemon exits. An empty
        // address fails the setup and reports the daemon's stderr.
        while (!address.contains('\n') && !deadline.hasExpired() &&
               daemon_.state() == QProcess::Running) {
            daemon_.waitForReadyRead(100);
            address += daemon_.readAllStandardOutput();
        }
        address_ = QString::fromUtf8(address).trimmed();
        ASSERT_FALSE(address_.isEmpty()) << daemon_.readAllStandardError().toStdString();
    }

    void TearDown() override {
        // Both named connections are dropped before the daemon is killed, so the next test can
        // open connections with the same names on its own bus.
        QDBusConnection::disconnectFromBus("server");
        QDBusConnection::disconnectFromBus("agent");
        daemon_.kill();
        daemon_.waitForFinished(Deadline());
    }

    static int Deadline() {
        return static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(test::kWaitDeadline).count());
    }

    void StartServer(FakeNotificationServer& Server) {
        // The server and the agent use two separate connections, so every call passes through the
        // daemon as it would between two processes.
        QDBusConnection bus = QDBusConnection::connectToBus(address_, "server");
        ASSERT_TRUE(bus.isConnected());
        ASSERT_TRUE(bus.registerVirtualObject("/org/freedesktop/Notifications", &Server));
        ASSERT_TRUE(bus.registerService("org.freedesktop.Notifications"));
    }

    QDBusConnection AgentBus() { return QDBusConnection::connectToBus(address_, "agent"); }

    // Runs the event loop until Done, or fails at the deadline.
    static bool RunUntil(const std::function<bool()>& Done) {
        const QDeadlineTimer deadline(Deadline());
        while (!Done()) {
            if (deadline.hasExpired())
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }

    QTemporaryDir dir_;
    QProcess daemon_;
    QString address_;
};

TEST_F(NotificationBalloon, ShowsReplacesAndClosesTheNotification) {
    FakeNotificationServer server({"body", "body-markup"});
    StartServer(server);
    QDBusConnection bus = AgentBus();
    ASSERT_TRUE(NotificationBalloonTarget::Available(bus));
    NotificationBalloonTarget target(bus);
    TBalloonHint balloon(target);

    // The server advertises body-markup, so the body's "&" and "<" arrive escaped while the
    // summary is sent unchanged.
    balloon.Show("Kestrova", "Tom & <b>Jerry</b>", QSystemTrayIcon::Information);
    ASSERT_TRUE(RunUntil([&] { return server.Calls().size() >= 1; }));
    EXPECT_EQ(
        server.Calls()[0],
        "notify 7 replaces 0: dialog-information | Kestrova | Tom &amp; &lt;b&gt;Jerry&lt;/b&gt;"
        " | 30000");

    // A newer balloon before the hide replaces the shown notification, once its id is known.
    ASSERT_TRUE(RunUntil([&] { return !target.AwaitingId(); }));
    // The agent has the id 7 by now, so it asks to replace 7, and the server keeps that id.
    balloon.Show("Kestrova", "second", QSystemTrayIcon::Information);
    ASSERT_TRUE(RunUntil([&] { return server.Calls().size() >= 2; }));
    EXPECT_EQ(server.Calls()[1],
              "notify 7 replaces 7: dialog-information | Kestrova | second | 30000");

    // Emitting the hide timer's timeout by hand stands in for the 10 s wait. Exactly one close
    // follows, for id 7.
    QMetaObject::invokeMethod(balloon.HideTimer(), "timeout", Qt::DirectConnection);
    ASSERT_TRUE(RunUntil([&] { return server.Calls().size() >= 3; }));
    EXPECT_EQ(server.Calls()[2], "close 7");
    EXPECT_EQ(server.Calls().size(), 3);
}

TEST_F(NotificationBalloon, PlainTextForAServerWithoutMarkup) {
    FakeNotificationServer server({"body"});
    StartServer(server);
    NotificationBalloonTarget target(AgentBus());
    // Waiting for the capabilities first means the call below is made with the server's answer
    // already known.
    ASSERT_TRUE(RunUntil([&] { return target.CapabilitiesKnown(); }));
    target.ShowBalloon("A & B", "Tom & <b>Jerry</b>", QSystemTrayIcon::Warning, 30000);
    ASSERT_TRUE(RunUntil([&] { return server.Calls().size() >= 1; }));
    EXPECT_EQ(server.Calls()[0],
              "notify 7 replaces 0: dialog-warning | A & B | Tom & <b>Jerry</b> | 30000");
}

// The hide comes before the Notify reply, yet the close still reaches id 7 once that reply
// arrives.
TEST_F(NotificationBalloon, AHideBeforeTheServerAnsweredStillClosesTheBalloon) {
    FakeNotificationServer server({"body-markup"});
    StartServer(server);
    NotificationBalloonTarget target(AgentBus());
    target.ShowBalloon("Kestrova", "first", QSystemTrayIcon::Information, 30000);
    target.HideBalloon();
    ASSERT_TRUE(RunUntil([&] { return server.Calls().size() >= 2; }));
    EXPECT_EQ(server.Calls()[1], "close 7");
}

TEST_F(NotificationBalloon, TwoBalloonsBeforeEitherIdCameBackLeaveOnlyTheNewer) {
    FakeNotificationServer server({"body-markup"});
    StartServer(server);
    NotificationBalloonTarget target(AgentBus());
    target.ShowBalloon("Kestrova", "first", QSystemTrayIcon::Information, 30000);
    target.ShowBalloon("Kestrova", "second", QSystemTrayIcon::Information, 30000);
    // Both shows go out with replaces 0 and get 7 and 8. The older one, 7, is closed as the third
    // call, and the later hide closes 8.
    ASSERT_TRUE(RunUntil([&] { return server.Calls().size() >= 3; }));
    EXPECT_EQ(server.Calls()[2], "close 7");
    target.HideBalloon();
    ASSERT_TRUE(RunUntil([&] { return server.Calls().size() >= 4; }));
    EXPECT_EQ(server.Calls()[3], "close 8");
}

// No server was started on this private bus, so nothing owns the notifications name.
TEST_F(NotificationBalloon, NoServerOnTheBus) {
    QDBusConnection bus = AgentBus();
    ASSERT_TRUE(bus.isConnected());
    EXPECT_FALSE(NotificationBalloonTarget::Available(bus));
}

}  // namespace
}  // namespace zub
