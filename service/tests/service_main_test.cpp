/*
 * Runs the whole service through ServiceHarness: the test feeds in pipe messages, session events
 * and accounts, and records log lines, sent replies and the order of stops. The tests cover the
 * reset message and who may send it, unknown messages, the hive copy the agents reload from, the
 * removal of half-written files at start, the session registration tries, the stop, and how
 * intervals and the start clock are read from the environment. The service's prefs and users are
 * read under its lock, as its own thread changes them.
 */
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/core/Environment.h"
#include "service/StartClock.h"
#include "service/tests/ServiceHarness.h"
#include "shared/ZubShared.h"

namespace zub::service::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

using Service = ServiceHarness;

// Log texts the tests look for: the reset line at INFO, the other two at WARNING.
const char kResetLine[] = "Reset service signal received. Updating preferences and user data...";
const char kRefusedLine[] = "Reset request from a client without administrator rights ignored.";
const char kUnknownLine[] = "Unknown message type received.";

TEST_F(Service, ResetFromARootClientRereadsAndAnswersEveryClient) {
    Start();
    ASSERT_TRUE(Running());
    TZubPrefs stored;
    stored.UseDebugLogging = true;
    // The prefs are stored only after the start, so the debug flag seen below can only come from
    // the reread the reset does.
    ASSERT_TRUE(WritePrefs(stored));
    pipe.load()->Receive(kRootPipe, "40, ZUBsvc");
    ASSERT_TRUE(Eventually([&] { return !sent.Texts().empty(); }));
    EXPECT_THAT(sent.Texts(), ElementsAre("41, All"));
    EXPECT_THAT(log.Texts("INFO"), Contains(kResetLine));
    std::lock_guard lock(service_->Lock());
    EXPECT_TRUE(service_->Prefs().UseDebugLogging);
    EXPECT_EQ(service_->Prefs().MsgWarningText, DefaultMsgWarningText);
}

// The value Edited of alice's key in the file at path (the hive or its copy), read past the
// registry as the sqlite3 tool would; -1 when it is not there.
int64_t EditedValue(const std::string& path) {
    // Any step that fails leaves -1: opening the file, preparing the query, or finding no row. The
    // key path and value name are matched by their folded, upper-case forms.
    sqlite3* db = nullptr;
    int64_t value = -1;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db,
                           "SELECT v.dword FROM key_values v JOIN keys k ON k.id = v.key_id "
                           "WHERE k.folded_path = 'SYSTEM\\ZUB\\USERS\\ALICE' "
                           "AND v.folded_name = 'EDITED'",
                           -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW)
        value = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    sqlite3_close(db);
    return value;
}

// The agents reload from the hive's copy at "41, All": when it goes out, the copy holds what
// made the manager ask, also an edit that another program made to the hive, with the next
// minute check far away.
TEST_F(Service, AResetPutsAnotherProgramsEditInTheCopyBeforeItAnswers) {
    // -2 tells "never answered" apart from -1, which is an answer sent while the copy lacked the
    // value.
    int64_t inCopyWhenAnswered = -2;
    sent.onSend = [&](const std::string& text) {
        if (text == "41, All")
            inCopyWhenAnswered = EditedValue(env::MachineHiveCopyPath());
    };
    Start();
    ASSERT_TRUE(Running());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(env::MachineHivePath().c_str(), &db), SQLITE_OK);
    // The running service may hold the hive, so the insert waits for its lock instead of failing
    // at once.
    sqlite3_busy_timeout(db, 10000);
    ASSERT_EQ(sqlite3_exec(db,
                           "INSERT INTO key_values (key_id, name, folded_name, type, dword, data) "
                           "SELECT id, 'Edited', 'EDITED', 4, 7, x'' FROM keys "
                           "WHERE folded_path = 'SYSTEM\\ZUB\\USERS\\ALICE'",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    ASSERT_EQ(EditedValue(env::MachineHivePath()), 7);
    // Before the reset only the hive holds the value, so finding it in the copy later shows that
    // the reset copied the hive.
    ASSERT_EQ(EditedValue(env::MachineHiveCopyPath()), -1);

    pipe.load()->Receive(kRootPipe, "40, ZUBsvc");
    ASSERT_TRUE(Eventually([&] { return !sent.Texts().empty(); }));
    EXPECT_THAT(sent.Texts(), ElementsAre("41, All"));
    EXPECT_EQ(inCopyWhenAnswered, 7);
}

// A crash while the hive or its copy was written leaves a half-written file beside them: the
// start removes those of the service's own user, and nothing else.
TEST_F(Service, TheStartRemovesItsOwnHalfWrittenFilesAndNothingElse) {
    namespace fs = std::filesystem;
    const std::string hive = env::MachineHivePath();
    const std::string copy = env::MachineHiveCopyPath();
    const std::string folder = fs::path(hive).parent_path();
    ASSERT_TRUE(fs::exists(hive));
    ASSERT_TRUE(fs::exists(copy));
    auto make = [](const std::string& path) { std::ofstream(path) << "half"; };
    // Expected gone: names of the hive or its copy with .new- and a six-character tail, also when
    // -journal follows.
    const std::vector<std::string> gone = {hive + ".new-a1B2c3", hive + ".new-q1w2e3-journal",
                                           copy + ".new-Zz9Yy8"};
    // Expected kept: a tail of five characters, a tail with .bak after it, a name of another file,
    // and a plain file.
    std::vector<std::string> kept = {hive + ".new-short", copy + ".new-abcdef.bak",
                                     folder + "/other.db.new-abcdef", folder + "/target"};
    for (const std::string& path : gone)
        make(path);
    for (const std::string& path : kept)
        make(path);
    // A link with a matching name must stay. symlink_status is used so that a removed link cannot
    // look present through its target.
    const std::string link = hive + ".new-L1nk00";
    ASSERT_EQ(symlink((folder + "/target").c_str(), link.c_str()), 0);
    kept.push_back(link);
    // Only root can give a file another owner; a matching name owned by uid 65534 must then stay.
    if (geteuid() == 0) {
        const std::string foreign = copy + ".new-N0body";
        make(foreign);
        ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
        kept.push_back(foreign);
    }

    Start();
    ASSERT_TRUE(Running());
    for (const std::string& path : gone)
        EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
    for (const std::string& path : kept)
        EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << path;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::exists(hive));
    EXPECT_TRUE(fs::exists(copy));
}

TEST_F(Service, ResetFromAnOrdinaryUserIsRefused) {
    Start();
    ASSERT_TRUE(Running());
    TZubPrefs stored;
    stored.UseDebugLogging = true;
    ASSERT_TRUE(WritePrefs(stored));
    pipe.load()->Receive(kUserPipe, "40, ZUBsvc");
    // A client that is gone already has no uid: refused as well.
    pipe.load()->Receive(99, "40, ZUBsvc");
    // Both are refused, so no reset happens: nothing is answered and the stored debug flag is not
    // taken up.
    ASSERT_TRUE(Eventually([&] { return log.Texts("WARNING").size() == 2; }));
    EXPECT_THAT(log.Texts("WARNING"), ElementsAre(kRefusedLine, kRefusedLine));
    EXPECT_THAT(log.Texts("INFO"), Not(Contains(kResetLine)));
    EXPECT_THAT(sent.Texts(), IsEmpty());
    std::lock_guard lock(service_->Lock());
    EXPECT_FALSE(service_->Prefs().UseDebugLogging);
}

TEST_F(Service, AnyOtherMessageIsUnknownAndAnEmptyOneIgnored) {
    Start();
    ASSERT_TRUE(Running());
    // Only the empty text is dropped without a word. "41, All", a first field other than 40, a 40
    // without a target and "42, alice, 5" each give one warning.
    for (const char* text : {"41, All", "x, bob", "40", "", "42, alice, 5"})
        pipe.load()->Receive(kRootPipe, text);
    ASSERT_TRUE(Eventually([&] { return log.Texts("WARNING").size() == 4; }));
    // A message that arrives later is handled after these, so nothing more is pending.
    pipe.load()->Receive(kRootPipe, "40, any target");
    ASSERT_TRUE(Eventually([&] { return !sent.Texts().empty(); }));
    EXPECT_THAT(log.Texts("WARNING"),
                ElementsAre(kUnknownLine, kUnknownLine, kUnknownLine, kUnknownLine));
}

TEST_F(Service, RegistrationFailingEveryTimeStillStartsTheLoop) {
    // Every try fails, so all RegisterTries, 61 by default, are used up before the loop starts.
    wts.failingTries = 1000;
    // Session 4 is open at the start, so alice's logon is simulated after the tries, as the first
    // INFO line says.
    wts.existing = {{4, "alice", true}};
    wts.names[4] = "alice";
    Start();
    ASSERT_TRUE(Eventually([&] { return log.Texts("INFO").size() >= 2; }));
    EXPECT_EQ(wts.Tries(), 61);
    EXPECT_FALSE(service_->SessionNotifyRegistered());
    EXPECT_THAT(log.Texts("INFO"),
                ElementsAre("User alice already logged in before the service was started, "
                            "simulating logon message.",
                            "User alice logged on."));
    std::lock_guard lock(service_->Lock());
    EXPECT_TRUE(service_->Users()->FindUser("alice")->LoggedOn);
}

TEST_F(Service, PipeMessagesAreHandledDuringTheRegistrationTries) {
    wts.failingTries = 1000;
    TServiceOptions slow = Fast();
    // An hour's pause keeps the service waiting after its first try; the answered reset shows that
    // the pipe is served meanwhile.
    slow.RegisterPause = std::chrono::hours(1);
    Start(slow);
    pipe.load()->Receive(kRootPipe, "40, ZUBsvc");
    ASSERT_TRUE(Eventually([&] { return !sent.Texts().empty(); }));
    EXPECT_EQ(wts.Tries(), 1);
}

TEST_F(Service, AStopRequestDuringTheTriesIsNotLost) {
    wts.failingTries = 1000;
    TServiceOptions slow = Fast();
    slow.RegisterPause = std::chrono::hours(1);
    Start(slow);
    ASSERT_TRUE(Eventually([&] { return wts.Tries() == 1; }));
    auto begin = std::chrono::steady_clock::now();
    // Stop must cut the hour's pause short: it returns within 20 seconds, and no second try is
    // made.
    Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(20));
    EXPECT_EQ(wts.Tries(), 1);
    EXPECT_THAT(order.Events(), ElementsAre("pipe"));
}

TEST_F(Service, SessionEventsReachTheUsersThroughTheMainThread) {
    wts.failingTries = 2;
    wts.names[7] = "bob";
    Start();
    ASSERT_TRUE(Running());
    EXPECT_EQ(wts.Tries(), 3);
    ASSERT_TRUE(wts.Push(7, sessions::WTS_SESSION_LOGON));
    ASSERT_TRUE(Eventually([&] { return !log.Texts("INFO").empty(); }));
    EXPECT_THAT(log.Texts("INFO"), ElementsAre("User bob logged on."));
    // A console disconnect writes the second INFO line and leaves bob logged on but not connected.
    ASSERT_TRUE(wts.Push(7, sessions::WTS_CONSOLE_DISCONNECT));
    ASSERT_TRUE(Eventually([&] { return log.Texts("INFO").size() == 2; }));
    std::lock_guard lock(service_->Lock());
    TZubUser* bob = service_->Users()->FindUser("bob");
    EXPECT_TRUE(bob->LoggedOn);
    EXPECT_FALSE(bob->Connected);
}

TEST_F(Service, AnAccountWhoseNameDiffersOnlyInLetterCaseIsLeftOutWithAWarning) {
    // The account Alice, uid 1002, differs from alice only in letter case; the start reports this
    // once and leaves Alice out.
    accounts_.accounts.push_back({"Alice", 1002});
    wts.names[5] = "Alice";
    wts.names[6] = "alice";
    Start();
    ASSERT_TRUE(Running());
    EXPECT_THAT(log.Texts("WARNING"),
                ElementsAre("User Alice is left out of time control: its name differs from that "
                            "of user alice only in letter case."));
    ASSERT_TRUE(wts.Push(5, sessions::WTS_SESSION_LOGON));
    ASSERT_TRUE(wts.Push(6, sessions::WTS_SESSION_LOGON));
    ASSERT_TRUE(Eventually([&] { return !log.Texts("INFO").empty(); }));
    // Events are handled in order: Alice's logon came first and found no user.
    EXPECT_THAT(log.Texts("INFO"), ElementsAre("User alice logged on."));
    std::lock_guard lock(service_->Lock());
    EXPECT_EQ(service_->Users()->Count(), 2);
    EXPECT_EQ(service_->Users()->FindUser("Alice"), nullptr);
}

TEST_F(Service, StopWaitsForAForcedLogoffThenStopsInOrder) {
    {
        TZubUser alice;
        alice.Username = "alice";
        alice.ZubControl = true;
        // A limit of 0 on every day makes alice's time run out at the first checks.
        for (int day = 1; day <= 7; ++day)
            alice.TimeLimit(day) = 0;
        ASSERT_TRUE(alice.SaveToRegistry(false, "", true, false, false));
    }
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> inLogoff{false};
    // The logoff blocks until it is released, so the stop below has to wait for it.
    wts.onLogoff = [&](uint32_t) {
        inLogoff = true;
        released.wait();
    };
    wts.names[3] = "alice";
    TServiceOptions options = Fast();
    options.CheckInterval = std::chrono::milliseconds(50);
    Start(options);
    ASSERT_TRUE(Running());
    ASSERT_TRUE(wts.Push(3, sessions::WTS_SESSION_LOGON));
    // The first check sends 30, the next one forces the logoff, which hangs.
    ASSERT_TRUE(Eventually([&] { return inLogoff.load(); }));
    service_->RequestStop();
    // 100 milliseconds after the request the service has not finished, as the logoff is still
    // running.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(finished_);
    release.set_value();
    Stop();
    EXPECT_THAT(order.Events(), ElementsAre("logoff returned", "notifications", "pipe"));
    EXPECT_THAT(sent.Texts(), Contains("30, alice"));
}

TEST_F(Service, UnreachableNetworkComputerAtStartIsLoggedAndLocalUsersKept) {
    // PGPORT and PGCONNECT_TIMEOUT are read by the PostgreSQL client library: they point the
    // remote connection at port 1 and bound its wait to two seconds.
    zub::test::ScopedEnv port("PGPORT", "1");
    zub::test::ScopedEnv timeout("PGCONNECT_TIMEOUT", "2");
    TZubPrefs stored;
    stored.UseRemoteRegistry = true;
    stored.RemoteRegistry = "127.0.0.1";
    ASSERT_TRUE(WritePrefs(stored));
    Start();
    ASSERT_TRUE(Eventually([&] { return !log.Texts("ERROR").empty(); }));
    EXPECT_THAT(log.Texts("ERROR"),
                ElementsAre("Could not read user administration from the remote registry."));
    std::lock_guard lock(service_->Lock());
    EXPECT_EQ(service_->Users()->Count(), 2);
}

TEST(ServiceOptions, TestVariablesShortenTheIntervalsOnly) {
    {
        // A valid number of milliseconds is taken. A non-number is ignored, so the pause keeps its
        // default of 5000, and the tries stay at 61.
        zub::test::ScopedEnv check(kCheckIntervalVar, "250");
        zub::test::ScopedEnv pause(kRegisterPauseVar, "junk");
        TServiceOptions options = OptionsFromEnvironment();
        EXPECT_EQ(options.CheckInterval, std::chrono::milliseconds(250));
        EXPECT_EQ(options.RegisterPause, std::chrono::milliseconds(5000));
        EXPECT_EQ(options.RegisterTries, 61);
    }
    zub::test::ScopedEnv check(kCheckIntervalVar, "-5");
    EXPECT_EQ(OptionsFromEnvironment().CheckInterval, std::chrono::milliseconds(60000));
}

TEST(StartClock, StartsAtTheGivenLocalTimeAndRunsOn) {
    zub::test::ScopedEnv start(kClockStartVar, "2030-01-09 12:00:00");
    std::unique_ptr<Clock> clock = StartClockFromEnvironment();
    ASSERT_TRUE(clock);
    LocalTime now = clock->Local();
    // DateKey packs year, month and day into one decimal number; a minute below 2 allows for the
    // time the test takes.
    EXPECT_EQ(now.DateKey(), 20300109);
    EXPECT_EQ(now.hour, 12);
    EXPECT_EQ(now.weekday, 3);
    EXPECT_LT(now.minute, 2);
    auto first = clock->Now();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(clock->Now() - first, std::chrono::milliseconds(20));
}

TEST(StartClock, AnythingButAValidLocalTimeLeavesTheRealClock) {
    // A date without a time, a time without seconds, a day the month lacks, hour 24, trailing text
    // and plain words all give no clock, so the real one stays.
    for (const char* text : {"", "2030-01-09", "2030-01-09 12:00", "2030-02-30 12:00:00",
                             "2030-01-09 24:00:00", "2030-01-09 12:00:00x", "noon"}) {
        zub::test::ScopedEnv start(kClockStartVar, text);
        EXPECT_FALSE(StartClockFromEnvironment()) << text;
    }
}

}  // namespace
}  // namespace zub::service::test
