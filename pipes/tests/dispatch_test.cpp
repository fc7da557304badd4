// The owner-thread delivery of notify windows on the dispatcher, with real threads: the test's
// thread is the owner and pumps by hand.

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "pipes/PipeUtils.h"
#include "pipes/ThreadSync.h"
#include "testsupport/Deadlines.h"

namespace zub {
namespace {

using namespace std::chrono_literals;
using dispatch::WaitStatus;
using dispatch::WakeMask;

// Upper bound for waits that should end far sooner, so a hang fails instead of blocking the run.
constexpr auto kLong = 30s;

// Blocks until another thread's send has reached the calling thread's queue.
void AwaitIncomingSend() {
    // A null event with the sent mask wakes only on a send queued for this thread. An ASSERT here
    // returns from this helper only, not from the calling test.
    ASSERT_EQ(dispatch::MsgWait(nullptr, WakeMask::kSent, kLong), WaitStatus::kItems);
}

bool Readable(int fd) {
    // A zero timeout polls without blocking, showing whether the wake descriptor has data.
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

TEST(Dispatch, SendFromAnotherThreadWaitsForThePumpAndGetsTheResult) {
    std::atomic<int> runs{0};
    uint32_t ranIn = 0;
    bool inSend = false;
    TNotifyWindow window = CreateNotifyWindow([&](TMessage& m) {
        ++runs;
        ranIn = GetCurrentThreadId();
        inSend = InSendMessage();
        // The result is WParam plus LParam, so the send of 40 and 2 returns 42.
        m.Result = static_cast<intptr_t>(m.WParam) + m.LParam;
    });
    std::atomic<bool> returned{false};
    intptr_t result = 0;
    std::thread sender([&] {
        result = SendMessage(window, WM_USER + 1, 40, 2);
        returned = true;
    });
    // Until this thread pumps, the handler has not run, the sender still blocks and the wake
    // descriptor stays readable.
    AwaitIncomingSend();
    EXPECT_EQ(runs.load(), 0);
    EXPECT_FALSE(returned.load());
    EXPECT_TRUE(Readable(dispatch::WakeFd()));

    // The pump runs the handler on this thread inside the send and then answers the sender. The
    // wake descriptor is drained afterwards.
    PumpMessages();
    sender.join();
    EXPECT_EQ(result, 42);
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(ranIn, GetCurrentThreadId());
    EXPECT_TRUE(inSend);
    EXPECT_FALSE(InSendMessage());
    EXPECT_FALSE(Readable(dispatch::WakeFd()));
    DestroyNotifyWindow(window);
}

TEST(Dispatch, SameThreadSendRunsAtOnceOutsideInSendMessage) {
    bool inSend = true;
    TNotifyWindow window = CreateNotifyWindow([&](TMessage& m) {
        inSend = InSendMessage();
        m.Result = 7;
    });
    // A send on the owner's own thread calls the handler directly, so InSendMessage is false
    // there.
    EXPECT_EQ(SendMessage(window, WM_USER, 0, 0), 7);
    EXPECT_FALSE(inSend);
    DestroyNotifyWindow(window);
    // DestroyNotifyWindow clears the handle it was given.
    EXPECT_FALSE(window);
}

TEST(Dispatch, ExceptionOfTheHandlerIsRaisedInTheSender) {
    TNotifyWindow window =
        CreateNotifyWindow([](TMessage&) { throw std::runtime_error("handler failed"); });
    std::string caught;
    std::thread sender([&] {
        try {
            SendMessage(window, WM_USER, 0, 0);
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
    });
    AwaitIncomingSend();
    // The pump itself does not throw: the handler's exception is carried back to the sending
    // thread.
    EXPECT_NO_THROW(PumpMessages());
    sender.join();
    EXPECT_EQ(caught, "handler failed");
    DestroyNotifyWindow(window);
}

TEST(Dispatch, ClosedWindowRunsNothingAndDropsWaitingPosts) {
    int runs = 0;
    TNotifyWindow window = CreateNotifyWindow([&](TMessage&) { ++runs; });
    // The copy keeps the old value, because DestroyNotifyWindow clears window.
    TNotifyWindow copy = window;
    EXPECT_TRUE(PostMessage(window, WM_USER, 0, 0));
    EXPECT_TRUE(PostMessage(window, WM_USER, 0, 0));
    // The two posts still queued are dropped with the window, so the pump below runs nothing.
    DestroyNotifyWindow(window);

    EXPECT_FALSE(IsWindow(copy));
    EXPECT_FALSE(PostMessage(copy, WM_USER, 0, 0));
    // A send to a closed window returns 0, whether it comes from the owner thread or from another
    // thread.
    EXPECT_EQ(SendMessage(copy, WM_USER, 0, 0), 0);
    intptr_t fromOther = -1;
    std::thread([&] { fromOther = SendMessage(copy, WM_USER, 0, 0); }).join();
    EXPECT_EQ(fromOther, 0);
    PumpMessages();
    EXPECT_EQ(runs, 0);
}

TEST(Dispatch, SendToAThreadThatEndedReturnsZeroUnrun) {
    std::atomic<int> runs{0};
    TNotifyWindow orphan;
    // The window's owner thread ends at once, and the window dies with it.
    std::thread([&] { orphan = CreateNotifyWindow([&](TMessage&) { ++runs; }); }).join();
    EXPECT_FALSE(IsWindow(orphan));
    EXPECT_EQ(SendMessage(orphan, WM_USER, 0, 0), 0);
    EXPECT_FALSE(PostMessage(orphan, WM_USER, 0, 0));
    EXPECT_EQ(runs.load(), 0);
}

TEST(Dispatch, SenderBlockedWhenTheOwnerEndsGetsZero) {
    std::atomic<int> runs{0};
    std::promise<TNotifyWindow> made;
    std::thread owner([&] {
        // The promise hands the window to the test thread once it exists.
        made.set_value(CreateNotifyWindow([&](TMessage& m) {
            ++runs;
            m.Result = 1;
        }));
        // Ends without pumping while a send waits.
        AwaitIncomingSend();
    });
    TNotifyWindow window = made.get_future().get();
    // The owner ends while this send waits, so the send returns 0 and the handler never runs.
    EXPECT_EQ(SendMessage(window, WM_USER, 0, 0), 0);
    owner.join();
    EXPECT_EQ(runs.load(), 0);
}

TEST(Dispatch, SentItemsRunBeforePostedOnesAndPostsInOrder) {
    std::vector<std::string> order;
    TNotifyWindow window = CreateNotifyWindow([&](TMessage& m) {
        order.push_back(std::to_string(m.WParam));
        if (m.WParam == 2) {
            // Posted during the pump: left for the next one.
            PostMessage(window, WM_USER, 9, 0);
        }
    });
    PostMessage(window, WM_USER, 1, 0);
    PostMessage(window, WM_USER, 2, 0);
    std::thread sender([&] { SendMessage(window, WM_USER, 3, 0); });
    AwaitIncomingSend();
    PumpMessages();
    sender.join();
    // The sent item runs first, then the posts in the order they were made: 3, 1, 2.
    EXPECT_EQ(order, (std::vector<std::string>{"3", "1", "2"}));
    // The post of 9, made during the previous pump, runs only in this one.
    PumpMessages();
    EXPECT_EQ(order.back(), "9");
    DestroyNotifyWindow(window);
}

TEST(Dispatch, PumpIsReentrantAndPostedItemsPumpedInsideASendAreInIt) {
    std::vector<std::string> order;
    std::vector<bool> inSend;
    TNotifyWindow window = CreateNotifyWindow([&](TMessage& m) {
        inSend.push_back(InSendMessage());
        if (m.WParam == 1) {
            order.push_back("1 begins");
            // This nested pump runs the posted 2 while the send of 1 is still unanswered.
            PumpMessages();
            order.push_back("1 ends");
        } else {
            order.push_back(std::to_string(m.WParam));
        }
    });
    // A send from another thread whose handler pumps the posted items itself.
    PostMessage(window, WM_USER, 2, 0);
    std::thread sender([&] { SendMessage(window, WM_USER, 1, 0); });
    AwaitIncomingSend();
    PumpMessages();
    sender.join();
    EXPECT_EQ(order, (std::vector<std::string>{"1 begins", "2", "1 ends"}));
    EXPECT_EQ(inSend, (std::vector<bool>{true, true})) << "the sender still waits during 2";
    PostMessage(window, WM_USER, 3, 0);
    PumpMessages();
    // A post handled by a plain pump outside any send sees InSendMessage as false.
    EXPECT_EQ(inSend, (std::vector<bool>{true, true, false}));
    DestroyNotifyWindow(window);
}

// Work posted inside a send (a stop that waits for the sender) runs only once the outermost send
// has been answered, however often a modal loop inside it pumps, also from a posted item.
TEST(Dispatch, PostOutsideSendIsHeldUntilTheOutermostSendIsAnswered) {
    std::vector<std::string> order;
    TNotifyWindow window;
    window = CreateNotifyWindow([&](TMessage& m) {
        switch (m.WParam) {
            case 1:  // sent by another thread: a handler with a modal loop
                // This post runs within the modal loop's own pumps, inside the send.
                PostMessage(window, WM_USER, 2, 0);
                for (int i = 0; i < 3; ++i)
                    PumpMessages();
                order.push_back("modal loop ends");
                break;
            case 2:  // posted, pumped inside the send
                order.push_back(InSendMessage() ? "2 inside" : "2 outside");
                // Held back: neither this pump nor the three pumps of case 1 run it, only the pump
                // after the sender has been answered.
                window->PostOutsideSend(WM_USER, 3, 0);
                PumpMessages();
                break;
            case 3:
                order.push_back(InSendMessage() ? "3 inside" : "3 outside");
                break;
        }
    });
    std::thread sender([&] { SendMessage(window, WM_USER, 1, 0); });
    AwaitIncomingSend();
    PumpMessages();
    sender.join();
    // The first pump outside the send releases the held 3.
    PumpMessages();
    EXPECT_EQ(order, (std::vector<std::string>{"2 inside", "modal loop ends", "3 outside"}));
    EXPECT_TRUE(window->PostOutsideSend(WM_USER, 3, 0)) << "outside a send: a plain post";
    PumpMessages();
    EXPECT_EQ(order.back(), "3 outside");
    // Four entries: the three above plus the 3 from the plain post.
    EXPECT_EQ(order.size(), 4u);
    DestroyNotifyWindow(window);
}

TEST(Dispatch, ExceptionOfAPostedItemGoesToThePumpAndTheRestStays) {
    std::vector<int> order;
    TNotifyWindow window = CreateNotifyWindow([&](TMessage& m) {
        order.push_back(static_cast<int>(m.WParam));
        if (m.WParam == 1) {
            throw std::runtime_error("posted failed");
        }
    });
    PostMessage(window, WM_USER, 1, 0);
    PostMessage(window, WM_USER, 2, 0);
    // The first posted item's exception leaves PumpMessages before 2 runs, and 2 stays queued for
    // the next pump.
    EXPECT_THROW(PumpMessages(), std::runtime_error);
    EXPECT_EQ(order, std::vector<int>{1});
    PumpMessages();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    DestroyNotifyWindow(window);
}

TEST(Dispatch, TwoThreadsSendingToEachOtherBothGetThrough) {
    TNotifyWindow mine = CreateNotifyWindow([](TMessage& m) { m.Result = 1; });
    std::promise<TNotifyWindow> made;
    std::atomic<bool> stop{false};
    intptr_t otherGot = 0;
    std::thread other([&] {
        // An event nobody sets, so only the predicate or the timeout ends each wait.
        sync::Event never;
        TNotifyWindow theirs = CreateNotifyWindow([](TMessage& m) { m.Result = 2; });
        made.set_value(theirs);
        // Blocks until the test thread pumps, yet this thread still answers sends made to theirs
        // while it waits.
        otherGot = SendMessage(mine, WM_USER, 0, 0);
        while (!stop) {
            // Pumps while waiting. The loop checks stop again in case the wait ended on its
            // timeout.
            dispatch::WaitPumping(never, WakeMask::kAll, kLong, [&] { return stop.load(); });
        }
        DestroyNotifyWindow(theirs);
    });
    TNotifyWindow theirs = made.get_future().get();
    AwaitIncomingSend();
    // The other thread is blocked in its send to this one, yet runs this send meanwhile.
    EXPECT_EQ(SendMessage(theirs, WM_USER, 0, 0), 2);
    PumpMessages();
    stop = true;
    // A post wakes the other thread's wait, so it sees stop and ends.
    PostMessage(theirs, WM_USER, 0, 0);
    other.join();
    EXPECT_EQ(otherGot, 1);
    DestroyNotifyWindow(mine);
}

TEST(Dispatch, MsgWaitReportsTheEventItemsOrTimeout) {
    sync::Event event;
    // Nothing is queued and the event is unset, so a zero wait times out.
    EXPECT_EQ(dispatch::MsgWait(&event, WakeMask::kAll, 0ms), WaitStatus::kTimeout);
    TNotifyWindow window = CreateNotifyWindow([](TMessage&) {});
    PostMessage(window, WM_USER, 0, 0);
    // A posted item wakes an all-items wait but not a sent-items wait.
    EXPECT_EQ(dispatch::MsgWait(&event, WakeMask::kSent, 20ms), WaitStatus::kTimeout);
    // The all-items mask wakes on the post and leaves it queued, so the wake descriptor stays
    // readable until the pump.
    EXPECT_EQ(dispatch::MsgWait(&event, WakeMask::kAll, kLong), WaitStatus::kItems);
    EXPECT_TRUE(Readable(dispatch::WakeFd()));
    PumpMessages();
    EXPECT_FALSE(Readable(dispatch::WakeFd()));
    event.Set();
    // A set event is reported as signalled. It stays set until Reset, so it is reset before the
    // next wait.
    EXPECT_EQ(dispatch::MsgWait(&event, WakeMask::kAll, kLong), WaitStatus::kSignalled);
    event.Reset();

    // Pumps what others send while it waits, then sees the event.
    std::atomic<bool> handled{false};
    TNotifyWindow other = CreateNotifyWindow([&](TMessage&) { handled = true; });
    std::thread sender([&] {
        SendMessage(other, WM_USER, 0, 0);
        event.Set();
    });
    // WaitPumping runs the send to other while it waits, and returns true once the sender sets the
    // event.
    EXPECT_TRUE(dispatch::WaitPumping(event, WakeMask::kSent, kLong));
    sender.join();
    EXPECT_TRUE(handled.load());
    PumpMessages();
    DestroyNotifyWindow(window);
    DestroyNotifyWindow(other);
}

TEST(Dispatch, ChurnOfSendersAndWindowsThatComeAndGo) {
    constexpr int kSenders = 6;
    constexpr int kRounds = 300;
    std::atomic<int> handled{0};
    std::mutex lock;
    auto makeWindow = [&] {
        return CreateNotifyWindow([&](TMessage& m) {
            ++handled;
            m.Result = 1;
        });
    };
    TNotifyWindow current = makeWindow();
    auto shared = [&] {
        std::lock_guard guard(lock);
        return current;
    };
    std::atomic<int> answered{0};
    std::atomic<int> finished{0};
    sync::Event allDone;
    std::vector<std::thread> senders;
    for (int i = 0; i < kSenders; ++i) {
        senders.emplace_back([&] {
            // Each round posts and then sends to whatever window is current. If that window has
            // been replaced meanwhile, the send returns 0.
            for (int r = 0; r < kRounds; ++r) {
                TNotifyWindow window = shared();
                PostMessage(window, WM_USER, 0, 0);
                const intptr_t result = SendMessage(window, WM_USER, 0, 0);
                EXPECT_TRUE(result == 0 || result == 1);
                answered += static_cast<int>(result);
            }
            // The last sender to finish sets allDone, which ends the owner's pump loop.
            if (++finished == kSenders) {
                allDone.Set();
            }
        });
    }
    // The owner pumps and replaces its window now and then, while the senders keep going.
    int replaced = 0;
    const auto deadline = std::chrono::steady_clock::now() + zub::test::kWaitDeadline;
    // Each 1 ms wait pumps. Every tenth pass destroys the current window and makes a new one,
    // under the lock that senders read it with.
    while (!dispatch::WaitPumping(allDone, WakeMask::kAll, 1ms)) {
        // Senders stuck in a send to this thread could never be joined: a stall ends the run.
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "Senders stalled: %d of %d finished\n", finished.load(), kSenders);
            // _Exit ends the process at once, without running destructors on threads that could
            // never be joined.
            std::_Exit(1);
        }
        if (++replaced % 10 == 0) {
            std::lock_guard guard(lock);
            DestroyNotifyWindow(current);
            current = makeWindow();
        }
    }
    for (auto& t : senders) {
        t.join();
    }
    // Pumps the posts left over after the senders ended.
    PumpMessages();
    // Each send that returned 1 ran the handler, and posts add more runs, so handled is at least
    // answered.
    EXPECT_GE(handled.load(), answered.load());
    EXPECT_GT(answered.load(), 0);
    DestroyNotifyWindow(current);
}

}  // namespace
}  // namespace zub
