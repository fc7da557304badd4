#pragma once

// A TZUBService run in-process with its real threads (a main loop thread and the service thread),
// on real SQLite stores and a real log in a temp folder, with an in-memory logind and pipe.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/dispatch/Dispatcher.h"
#include "service/Main.h"
#include "service/tests/LogReader.h"
#include "shared/AccountSource.h"
#include "testsupport/Deadlines.h"
#include "testsupport/TempDir.h"

namespace zub::service::test {

// Waits, polling, until done holds; false after timeout.
inline bool Eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = zub::test::kWaitDeadline) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The order in which the parts of the service ended, as the fakes saw it.
class Order {
  public:
    void Add(const std::string& what) {
        std::lock_guard lock(mutex_);
        events_.push_back(what);
    }
    std::vector<std::string> Events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> events_;
};

class FakeNotifications : public sessions::SessionNotifications {
  public:
    FakeNotifications(sessions::SessionEventHandler handler, Order& order,
                      std::function<void()> gone)
        : handler_(std::move(handler)),
          order_(order),
          gone_(std::move(gone)),
          fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~FakeNotifications() override {
        gone_();
        order_.Add("notifications");
        close(fd_);
    }
    void Push(uint32_t id, int32_t event) {
        std::lock_guard lock(mutex_);
        events_.push_back({id, event});
        uint64_t one = 1;
        EXPECT_EQ(write(fd_, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    }
    int Fd() const override { return fd_; }
    short PollEvents() const override { return POLLIN; }
    int PollTimeoutMs() const override { return -1; }
    bool Process() override {
        uint64_t count = 0;
        if (read(fd_, &count, sizeof count) < 0)
            count = 0;
        std::deque<std::pair<uint32_t, int32_t>> events;
        {
            std::lock_guard lock(mutex_);
            events.swap(events_);
        }
        for (auto [id, event] : events)
            handler_(id, event);
        return true;
    }

  private:
    sessions::SessionEventHandler handler_;
    Order& order_;
    std::function<void()> gone_;
    int fd_;
    std::mutex mutex_;
    std::deque<std::pair<uint32_t, int32_t>> events_;
};

// logind as the service asks it, in memory.
class FakeWts : public sessions::TerminalServices {
  public:
    explicit FakeWts(Order& order) : order_(order) {}

    std::unique_ptr<sessions::SessionNotifications> RegisterSessionNotification(
        sessions::SessionEventHandler handler) override {
        std::lock_guard lock(mutex_);
        ++tries_;
        if (tries_ <= failingTries)
            return nullptr;
        auto made = std::make_unique<FakeNotifications>(std::move(handler), order_, [this] {
            std::lock_guard gone(mutex_);
            current_ = nullptr;
        });
        current_ = made.get();
        return made;
    }
    std::vector<sessions::SessionInfo> EnumerateSessions() override {
        std::lock_guard lock(mutex_);
        return existing;
    }
    std::string GetSessionUsername(uint32_t SessionID) override {
        std::lock_guard lock(mutex_);
        auto it = names.find(SessionID);
        return it == names.end() ? std::string() : it->second;
    }
    bool LogoffSession(uint32_t SessionID) override {
        {
            std::lock_guard lock(mutex_);
            logoffs_.push_back(SessionID);
        }
        if (onLogoff)
            onLogoff(SessionID);
        order_.Add("logoff returned");
        return true;
    }

    // Sends a session event through the registered notifications; false when none are.
    bool Push(uint32_t id, int32_t event) {
        std::lock_guard lock(mutex_);
        if (!current_)
            return false;
        current_->Push(id, event);
        return true;
    }
    int Tries() {
        std::lock_guard lock(mutex_);
        return tries_;
    }
    std::vector<uint32_t> Logoffs() {
        std::lock_guard lock(mutex_);
        return logoffs_;
    }

    // Set before the service starts.
    int failingTries = 0;
    std::vector<sessions::SessionInfo> existing;  // at the service's start
    std::map<uint32_t, std::string> names;
    std::function<void(uint32_t)> onLogoff;

  private:
    Order& order_;
    std::mutex mutex_;
    int tries_ = 0;
    FakeNotifications* current_ = nullptr;
    std::vector<uint32_t> logoffs_;
};

// The pipe server in memory: the test hands in client messages, and sees every text sent.
// The texts sent to all clients; outlives the pipe, which the service frees at its stop.
class SentTexts {
  public:
    void Add(const std::string& text) {
        if (onSend)
            onSend(text);
        std::lock_guard lock(mutex_);
        texts_.push_back(text);
    }
    std::vector<std::string> Texts() {
        std::lock_guard lock(mutex_);
        return texts_;
    }

    // Called in the sending thread as each text is sent; set before the service starts.
    std::function<void(const std::string&)> onSend;

  private:
    std::mutex mutex_;
    std::vector<std::string> texts_;
};

class FakePipe : public TServicePipe {
  public:
    FakePipe(Order& order, SentTexts& sent, std::map<uint32_t, uid_t> uids)
        : order_(order), sent_(sent), uids_(std::move(uids)) {}

    bool Start(MessageHandler OnMessage, FailureHandler OnFailure) override {
        std::lock_guard lock(mutex_);
        handler_ = std::move(OnMessage);
        failure_ = std::move(OnFailure);
        owner_ = dispatch::Dispatcher::Current();
        return true;
    }
    std::optional<uid_t> ClientUid(uint32_t Pipe) override {
        auto it = uids_.find(Pipe);
        if (it == uids_.end())
            return std::nullopt;
        return it->second;
    }
    void SendToAllClients(const std::string& Text) override { sent_.Add(Text); }
    void Stop() override { order_.Add("pipe"); }
    bool Started() {
        std::lock_guard lock(mutex_);
        return owner_ != nullptr;
    }

    // A message of client Pipe, delivered in the service thread.
    void Receive(uint32_t Pipe, const std::string& Bytes) {
        std::lock_guard lock(mutex_);
        ASSERT_TRUE(owner_);
        auto handler = handler_;
        owner_->PostCall([handler, Pipe, Bytes] { handler(Pipe, Bytes); });
    }

    // A failure of the pipe, reported in the service thread.
    void Fail(const std::string& Line) {
        std::lock_guard lock(mutex_);
        ASSERT_TRUE(owner_);
        auto failure = failure_;
        owner_->PostCall([failure, Line] { failure(Line); });
    }

  private:
    Order& order_;
    SentTexts& sent_;
    std::map<uint32_t, uid_t> uids_;
    std::mutex mutex_;
    MessageHandler handler_;
    FailureHandler failure_;
    std::shared_ptr<dispatch::Dispatcher> owner_;
};

// Pipe 1 is a root client (the manager), pipe 2 an ordinary user's.
class ServiceHarness : public ::testing::Test {
  protected:
    static constexpr uint32_t kRootPipe = 1;
    static constexpr uint32_t kUserPipe = 2;

    ServiceHarness() {
        clock_.SetLocal(2026, 3, 2, 12, 0);
        accounts_.hostName = "testhost";
        accounts_.accounts = {{"alice", 1000}, {"bob", 1001}};
        for (const char* name : {"alice", "bob"}) {
            TZubUser user;
            user.Username = name;
            user.ZubControl = true;
            EXPECT_TRUE(user.SaveToRegistry(false, "", true, false, false));
        }
    }
    ~ServiceHarness() override { Stop(); }

    // With the in-memory pipe unless makePipe is given.
    void Start(TServiceOptions options = Fast(), PipeFactory makePipe = {}) {
        std::promise<TMainLoop*> made;
        mainThread_ = std::thread([&made, this] {
            TMainLoop loop;
            made.set_value(&loop);
            loop.Run();
        });
        loop_ = made.get_future().get();
        const bool fake = !makePipe;
        if (fake) {
            makePipe = [this]() -> std::unique_ptr<TServicePipe> {
                auto made = std::make_unique<FakePipe>(
                    order, sent, std::map<uint32_t, uid_t>{{kRootPipe, 0}, {kUserPipe, 1000}});
                pipe = made.get();
                return made;
            };
        }
        service_ = std::make_unique<TZUBService>(options, wts, loop_, std::move(makePipe));
        serviceThread_ = std::thread([this] {
            service_->Run();
            finished_ = true;
        });
        // The pipe is made before the service hands it its handlers: a message given in
        // between would find no thread to deliver it to.
        if (fake) {
            ASSERT_TRUE(Eventually([&] { return pipe != nullptr && pipe.load()->Started(); }));
        }
    }

    void Stop() {
        if (!service_)
            return;
        service_->RequestStop();
        if (serviceThread_.joinable())
            serviceThread_.join();
        loop_->Quit();
        mainThread_.join();
        service_.reset();
    }

    static TServiceOptions Fast() {
        TServiceOptions options;
        options.CheckInterval = std::chrono::hours(1);
        options.RegisterPause = std::chrono::milliseconds(5);
        return options;
    }

    // The service has registered and made its loads (the simulated logon comes after).
    bool Running() {
        return Eventually([&] { return service_->SessionNotifyRegistered(); }) && Eventually([&] {
                   std::lock_guard lock(service_->Lock());
                   return service_->Users() && service_->Users()->Count() > 0;
               });
    }

    zub::test::TempDir dir_;
    zub::test::ScopedStores stores_{dir_};
    zub::test::ScopedEnv programFiles_{"PROGRAMFILES", dir_.Path()};
    FakeAccountSource accounts_;
    ScopedAccountSource scopedAccounts_{accounts_};
    FakeClock clock_;
    ScopedClock scopedClock_{clock_};

    Order order;
    FakeWts wts{order};
    SentTexts sent;
    std::atomic<FakePipe*> pipe{nullptr};
    LogReader log{dir_.Path() + "/ZUB/ZUBevents.log"};
    std::atomic<bool> finished_{false};

    std::thread mainThread_;
    TMainLoop* loop_ = nullptr;
    std::unique_ptr<TZUBService> service_;
    std::thread serviceThread_;
};

}  // namespace zub::service::test
