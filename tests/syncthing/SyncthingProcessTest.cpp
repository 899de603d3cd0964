// Starting, stopping and asking the syncthing executable, and the manager's
// start-up and teardown around them.
#include "MngThreadTestSupport.h"
#include "tests/testutils/FakeHttpServer.h"

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <thread>

namespace syncthing_test {
namespace {

using syncthing_test::operator<<;

using std::chrono::steady_clock;

// Rebuilt from the root by the test itself, not asked of the manager, so expected paths and
// arguments stay independent of the code they check.
std::string homeDir(const testutils::TempRoot& root) { return root.dataDir() + "/syncthing_home"; }

// Returns the whole certificate, byte for byte. A file that cannot be opened reads as an empty
// string, because the stream's iterator is then at its end at once.
std::string certificateOf(const testutils::TempRoot& root) {
    std::ifstream cert(homeDir(root) + "/cert.pem");
    return std::string(std::istreambuf_iterator<char>(cert), std::istreambuf_iterator<char>());
}

// Order counts here: the list is compared element by element with the recorded arguments, and
// InitTest joins it with single blanks into one recorded call. The API key is deliberately no part
// of it, so a key passed on the command line breaks the comparison.
std::vector<std::string> serverArguments(const testutils::TempRoot& root) {
    return {"--home=" + homeDir(root),
            "--no-browser",
            "--no-default-folder",
            "--no-upgrade",
            "--logfile=" + root.dataDir() + "/log/syncthing.log",
            "--log-max-size=10485760",
            "--log-max-old-files=3"};
}

// Replaces PATH while it lives, so that no syncthing can be found there.
class ScopedPath {
public:
    // The value is copied into a string before setenv() runs, since the pointer from getenv() may
    // no longer hold the old value afterwards. PATH must be set at this point, because a string
    // cannot be made from a null pointer.
    explicit ScopedPath(const std::string& path) : m_strSaved(std::getenv("PATH")) {
        ::setenv("PATH", path.c_str(), 1);
    }
    // Runs on an early return from a failed ASSERT too, so later tests in the same process get the
    // real PATH back.
    ~ScopedPath() { ::setenv("PATH", m_strSaved.c_str(), 1); }

private:
    std::string m_strSaved;
};

using ProcessControlTest = MngThreadTest;

TEST_F(ProcessControlTest, DirectoriesLieBelowTheInstallRootsData) {
    SyncthingMngThread thread(appRunInfo(), installedSetup());
    EXPECT_EQ(thread.homeDir().toStdString(), homeDir(m_root));
    EXPECT_EQ(thread.dataDir().toStdString(), m_root.dataDir());
}

TEST_F(ProcessControlTest, ServerGetsTheApiKeyThroughItsEnvironmentOnly) {
    SyncthingMngThread thread(appRunInfo(), installedSetup());
    ASSERT_TRUE(thread.startSyncthing());
    ASSERT_TRUE(waitForServerStart(m_root));
    EXPECT_EQ(serverStartArguments(m_root), serverArguments(m_root));
    EXPECT_EQ(serverStartApiKey(m_root), kApiKey);
}

// The bus and everything else on the node come first.
TEST_F(ProcessControlTest, ServerRunsAtTheLowestProcessorPriority) {
    SyncthingMngThread thread(appRunInfo(), installedSetup());
    ASSERT_TRUE(thread.startSyncthing());
    ASSERT_TRUE(waitForServerStart(m_root));
    // 19 is the highest nice value on Linux and so the lowest priority. The line feed belongs to
    // the recorded text.
    EXPECT_EQ(serverStartNice(m_root), "19\n");
}

// Saves the second of hashing benchmarks Syncthing would run at every start; an
// operator's own choice stays.
TEST_F(ProcessControlTest, ServerSkipsTheHashingBenchmarkUnlessTheOperatorChose) {
    struct Case {
        const char* operatorChoice;  // nullptr: none
        const char* expected;
    };
    for (const Case& c : {Case{nullptr, "minio"}, Case{"standard", "standard"}}) {
        // Set before the manager is built and the server started, because a child process takes
        // its environment from its parent at the start.
        if (c.operatorChoice != nullptr) ::setenv("STHASHING", c.operatorChoice, 1);
        SyncthingMngThread thread(appRunInfo(), installedSetup(m_nRestPort));
        ASSERT_TRUE(thread.startSyncthing());
        ASSERT_TRUE(waitForServerStart(m_root));
        EXPECT_EQ(serverStartHashing(m_root), c.expected);
        ::unsetenv("STHASHING");
        // The second round must begin without the first round's record of its arguments.
        std::filesystem::remove(m_root.path() + "/fake/start-argv");
    }
}

// Never the published key: without one in the file the node makes its own, once.
TEST_F(ProcessControlTest, UnreadableSettingsAreLoggedAndTheNodesOwnKeyIsUsed) {
    // The file can be read and has its section, but no api_key: that alone must give one logged
    // error and a key made by the node.
    m_root.writeFile("cfg/platform/vantrel.conf", "[syncthing]\nno_such_key = 1\n");
    SyncthingMngThread thread(appRunInfo(), installedSetup());
    // Taken before startSyncthing(), so only what the constructor logged is counted.
    const std::vector<std::string> errors = m_log.messages(log4cplus::ERROR_LOG_LEVEL);
    // An ASSERT, because the next line reads element 0 and must not run on an empty list.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("vantrel.conf"), std::string::npos) << errors[0];

    ASSERT_TRUE(thread.startSyncthing());
    ASSERT_TRUE(waitForServerStart(m_root));
    const std::string keyFile = m_root.dataDir() + "/run/syncthing-api.key";
    const std::string key = serverStartApiKey(m_root);
    EXPECT_EQ(key.size(), 32u);
    // The file holds the 32 characters of the key and one line feed, 33 bytes in all.
    EXPECT_EQ(testutils::TempRoot::readFile(keyFile), key + "\n");
    // The mask keeps the nine read, write and execute bits. They must be exactly 0640: the owner
    // reads and writes, the group reads, others get nothing.
    EXPECT_EQ(std::filesystem::status(keyFile).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read);

    // A second manager on the same root must hand its server the key already in the file. A key
    // made anew at each start would differ from the first.
    SyncthingMngThread again(appRunInfo(), installedSetup());
    ASSERT_TRUE(again.startSyncthing());
    ASSERT_TRUE(waitForServerStart(m_root));
    EXPECT_EQ(serverStartApiKey(m_root), key);
}

TEST_F(ProcessControlTest, ThePublishedKeyIsWarnedAboutAtEveryStart) {
    m_root.writeFile("cfg/platform/vantrel.conf", "[syncthing]\napi_key = wqplx@2368\n");
    SyncthingMngThread thread(appRunInfo(), installedSetup());
    // Neither init() nor startSyncthing() has been called, so the warning comes from the
    // constructor. Comparing the whole list also shows that it comes once and with no other
    // warning.
    EXPECT_EQ(m_log.messages(log4cplus::WARN_LOG_LEVEL),
              std::vector<std::string>{
                  "api_key in vantrel.conf is the published default: any local user can drive "
                  "syncthing with it; remove it or set a key of this node's own"});
}

TEST_F(ProcessControlTest, AKeyFileNotMadeByTheServiceStopsTheStart) {
    // Without an api_key in the settings the manager turns to the key file, whose content is then
    // refused: "short" has 5 characters where a key made by the service has 32.
    m_root.writeFile("cfg/platform/vantrel.conf", "[bus]\n");
    m_root.writeFile("data/run/syncthing-api.key", "short\n");
    SyncthingMngThread thread(appRunInfo(), installedSetup());
    EXPECT_FALSE(thread.init());
    // Two records are wanted: the general one and the one that names the file and the reason.
    EXPECT_EQ(m_log.count("no syncthing api key"), 1);
    EXPECT_EQ(
        m_log.count(m_root.dataDir() + "/run/syncthing-api.key: not a key made by this service"),
        1);
}

TEST_F(ProcessControlTest, MissingExecutableFailsEveryRun) {
    // Without a configuration in the home, stopSyncthing() returns true and runs nothing, as
    // AHomeWithoutConfigurationHasNoServerToStop shows. The file makes it try the client tool,
    // which is the failure wanted here.
    writeHomeConfig(m_root);
    std::filesystem::remove(m_root.binDir() + "/syncthing");
    // A syncthing installed on the test machine could otherwise be found through PATH. Declared
    // before the manager, this object is destroyed after it, so the manager's own teardown still
    // sees the replaced PATH.
    ScopedPath emptyPath(m_root.path());
    SyncthingMngThread thread(appRunInfo(), installedSetup());

    EXPECT_FALSE(thread.startSyncthing());
    EXPECT_FALSE(thread.stopSyncthing());
    EXPECT_FALSE(thread.getDeviceId());
    EXPECT_EQ(
        m_log.messages(log4cplus::ERROR_LOG_LEVEL),
        (std::vector<std::string>{"cannot start detached syncthing srv!",
                                  "cannot start syncthing cli tool to terminate syncthing srv.",
                                  "cannot start syncthing srv to get device id"}));
}

TEST_F(ProcessControlTest, StopCountsAsDoneWhenTheClientToolFails) {
    writeHomeConfig(m_root);
    installFakeSyncthing(m_root, FakeSyncthing{0, kOwnId, 1});
    SyncthingMngThread thread(appRunInfo(), installedSetup());
    // A client tool that ran and failed counts as stopped, whereas one that cannot be started
    // gives false, as in MissingExecutableFailsEveryRun. The recorded call proves that the tool
    // did run.
    EXPECT_TRUE(thread.stopSyncthing());
    EXPECT_EQ(fakeSyncthingCalls(m_root), std::vector<std::string>{stopCall(m_root)});
    EXPECT_TRUE(m_log.messages(log4cplus::ERROR_LOG_LEVEL).empty());
}

TEST_F(ProcessControlTest, AHomeWithoutConfigurationHasNoServerToStop) {
    SyncthingMngThread thread(appRunInfo(), installedSetup());
    EXPECT_TRUE(thread.stopSyncthing());
    EXPECT_TRUE(fakeSyncthingCalls(m_root).empty());
    EXPECT_TRUE(m_log.messages(log4cplus::ERROR_LOG_LEVEL).empty());
}

TEST_F(ProcessControlTest, FailedDeviceIdRunKeepsTheKnownId) {
    SyncthingMngThread thread(appRunInfo(), installedSetup());
    ASSERT_TRUE(thread.getDeviceId());
    // -1 makes every later device-id run fail, where a positive number sets how many fail before
    // one succeeds.
    setIdFailures(m_root, -1);

    EXPECT_FALSE(thread.getDeviceId());
    EXPECT_TRUE(m_log.contains(log4cplus::ERROR_LOG_LEVEL,
                               "cannot terminate syncthing srv to get device id"));
    // The id of the first, successful run must survive the failure, both in the manager and in the
    // message it broadcasts.
    EXPECT_EQ(thread.deviceId(), kOwnId);
    EXPECT_EQ(thread.broadcastMsg(),
              "{\"DEVICE_ID\":\"" + std::string(kOwnId) + "\",\"NODE\":\"\"}");
}

// One output of the device-id run and the id expected from it. The name becomes part of the test's
// name, so it must be unique and made of letters, digits or underscores.
struct IdOutputCase {
    const char* name;
    std::string output;
    std::string id;
};

class DeviceIdOutputTest : public MngThreadTest,
                           public ::testing::WithParamInterface<IdOutputCase> {};

TEST_P(DeviceIdOutputTest, WholeOutputTrimmedIsTheId) {
    installFakeSyncthing(m_root, FakeSyncthing{0, GetParam().output, 0});
    SyncthingMngThread thread(appRunInfo(), installedSetup());

    // Success does not depend on there being an id: for the case Nothing the output is empty, the
    // call still returns true and the id is the empty string.
    ASSERT_TRUE(thread.getDeviceId());
    EXPECT_EQ(thread.deviceId(), GetParam().id);
    EXPECT_EQ(thread.broadcastMsg(), "{\"DEVICE_ID\":\"" + GetParam().id + "\",\"NODE\":\"\"}");
    EXPECT_TRUE(m_log.contains(log4cplus::INFO_LOG_LEVEL,
                               "current syncthing deviceId is " + GetParam().id));
}

// Blanks, tabs, carriage returns and line feeds go at both ends only: "AB CD\n" becomes "AB CD",
// with its inner blank kept.
INSTANTIATE_TEST_SUITE_P(
    Outputs, DeviceIdOutputTest,
    ::testing::Values(IdOutputCase{"LineFeed", std::string(kOwnId) + "\n", kOwnId},
                      IdOutputCase{"CrLf", std::string(kOwnId) + "\r\n", kOwnId},
                      IdOutputCase{"BlanksAndTabs", " \t" + std::string(kOwnId) + "\t \n", kOwnId},
                      IdOutputCase{"InnerBlankKept", "AB CD\n", "AB CD"},
                      IdOutputCase{"Nothing", "", ""}),
    CaseName());

// The device-id wait, called on the test's thread.
class DeviceIdWaitTest : public MngThreadTest {
protected:
    // Keeps the records of the wait itself, in the order logged, and drops others such as those
    // getDeviceId() writes for each failed run. rfind() with position 0 matches only at the start
    // of a message, so it serves as a starts-with test.
    std::vector<std::string> waitErrors() const {
        std::vector<std::string> errors;
        for (const std::string& message : m_log.messages(log4cplus::ERROR_LOG_LEVEL)) {
            if (message.rfind("cannot get device id", 0) == 0 ||
                message.rfind("beyond limited times", 0) == 0) {
                errors.push_back(message);
            }
        }
        return errors;
    }
};

TEST_F(DeviceIdWaitTest, TwoFailuresThenSuccess) {
    setIdFailures(m_root, 2);
    testutils::FakeHttpServer restApi(m_nRestPort);  // answers at once, so the wait ends there
    DrivenMngThread thread(appRunInfo(), m_nRestPort);
    // The wait is called directly, without init(), so the test has to create the client itself.
    thread.createRestClient();

    const auto started = steady_clock::now();
    EXPECT_EQ(thread.waitForDeviceId(), 0);
    // Two failures cost two pauses of 500 ms, hence at least 1000 ms. There is no upper bound,
    // since a busy machine may take longer.
    EXPECT_GE(steady_clock::now() - started, std::chrono::milliseconds(1000));
    EXPECT_EQ(waitErrors(), (std::vector<std::string>{"cannot get device id,retryCnt:0",
                                                      "cannot get device id,retryCnt:1"}));
    EXPECT_EQ(thread.deviceId(), kOwnId);
}

// Takes 21 half-second pauses.
TEST_F(DeviceIdWaitTest, GivesUpAfterTwentyOneAttemptsAndStopsSyncthing) {
    // Lets the stop at the end reach the client tool. In a home without configuration it would
    // make no call, and the last expected call would be missing.
    writeHomeConfig(m_root);
    setIdFailures(m_root, -1);
    DrivenMngThread thread(appRunInfo(), m_nRestPort);

    EXPECT_EQ(thread.waitForDeviceId(), 1);

    std::vector<std::string> expectedErrors;
    std::vector<std::string> expectedCalls;
    // Counting from 0 to 20 inclusive gives the 21 attempts, each with one error and one device-id
    // call. The giving-up message and the stop call follow once, after the last attempt.
    for (int retryCnt = 0; retryCnt <= 20; ++retryCnt) {
        expectedErrors.push_back("cannot get device id,retryCnt:" + std::to_string(retryCnt));
        expectedCalls.push_back(deviceIdCall(m_root));
    }
    expectedErrors.push_back("beyond limited times to get device id, stop syncthing");
    expectedCalls.push_back(stopCall(m_root));
    EXPECT_EQ(waitErrors(), expectedErrors);
    EXPECT_EQ(fakeSyncthingCalls(m_root), expectedCalls);
}

TEST_F(DeviceIdWaitTest, QuitEndsTheWaitWithoutGivingUpMessage) {
    setIdFailures(m_root, -1);
    // The plain class rather than the driven one, so that the worker started by init() runs the
    // real device-id wait.
    auto thread = std::make_unique<SyncthingMngThread>(appRunInfo(), installedSetup());
    ASSERT_TRUE(thread->init());
    // The first failure shows that the worker has entered the wait. Quitting sooner could end the
    // thread before there was a wait to interrupt.
    ASSERT_TRUE(waitUntil([&] { return m_log.count("cannot get device id,retryCnt:0") == 1; }));

    const auto started = steady_clock::now();
    thread.reset();
    // All 21 pauses would take about 10.5 s, so ending within 3 s shows that the destructor does
    // not sit them out.
    EXPECT_LT(steady_clock::now() - started, std::chrono::seconds(3));
    EXPECT_EQ(m_log.count("beyond limited times to get device id, stop syncthing"), 0);
}

// init() in its fixed order, stopping at the first failure; the destructor stops
// Syncthing and releases only an alarm client that exists. On a first start there is
// no server to stop until the home is made.
struct InitCase {
    const char* name;
    std::function<void(fakes::State&, const testutils::TempRoot&)> arrange;
    bool result;
    std::string stepRecord;  // written by the step where init() ended
    // Separate from alarmClient because SubscriptionRefused ends between the two: the server
    // already runs, but no alarm client has been made.
    bool serverStarted;
    bool alarmClient;
};

class InitTest : public MngThreadTest, public ::testing::WithParamInterface<InitCase> {};

TEST_P(InitTest, StepsRunInOrderUpToTheFirstFailure) {
    const InitCase& c = GetParam();
    // Comes before the manager is built, so the constructor meets the arranged state as well as
    // init().
    c.arrange(fakes::state(), m_root);
    auto thread = std::make_unique<DrivenMngThread>(appRunInfo(), m_nRestPort);

    EXPECT_EQ(thread->init(), c.result);
    EXPECT_EQ(m_log.count(c.stepRecord), 1);
    std::vector<std::string> expectedCalls;
    if (c.serverStarted) {
        expectedCalls.push_back(generateCall(m_root));
        // The start call is recorded by a detached process. Without the wait, the comparison below
        // could run before it is there.
        ASSERT_TRUE(waitForServerStart(m_root));
        std::string startCall;
        for (const std::string& argument : serverArguments(m_root)) {
            // A call is recorded as its arguments joined by single blanks, so the first one gets
            // no blank before it.
            startCall += (startCall.empty() ? "" : " ") + argument;
        }
        expectedCalls.push_back(startCall);
    }
    EXPECT_EQ(fakeSyncthingCalls(m_root), expectedCalls);
    const std::vector<int> alarmClientArgs =
        c.alarmClient ? std::vector<int>{3, 1} : std::vector<int>();
    EXPECT_EQ(fakes::state().alarmClientArgs, alarmClientArgs);
    EXPECT_EQ(fakes::state().alarmResumeCalls, c.alarmClient ? 1 : 0);

    // The worker stops while the thread is still the driven one: a worker scheduled
    // only during destruction would otherwise run the real device-id wait.
    thread->quit();
    // Destruction adds one stop call only where init() had made a home. In the two cases that end
    // at the configuration there is none, so the list of calls stays empty.
    thread.reset();
    if (c.serverStarted) expectedCalls.push_back(stopCall(m_root));
    EXPECT_EQ(fakeSyncthingCalls(m_root), expectedCalls);
    EXPECT_EQ(fakes::state().alarmSuspendCalls, c.alarmClient ? 1 : 0);
}

// The step records are matched exactly as logged, spelling included. The Chinese ones report that
// subscribing to channel 220 succeeded (成功) or failed (失败).
INSTANTIATE_TEST_SUITE_P(
    Steps, InitTest,
    ::testing::Values(
        InitCase{"AllSucceed", [](fakes::State&, const testutils::TempRoot&) {}, true,
                 "订阅通道:220[CH_WEB_FILE_SYNCTHING_BROADCAST]成功", true, true},
        InitCase{"SysInfoUnavailable",
                 [](fakes::State& s, const testutils::TempRoot&) { s.sysInfoCreates = false; },
                 false, "cannot laod cfg", false, false},
        InitCase{"ProductCfgMissing",
                 [](fakes::State&, const testutils::TempRoot& root) {
                     std::filesystem::remove(root.cfgFile("product", "file_sync_cfg.xml"));
                 },
                 false, "cannot laod cfg", false, false},
        InitCase{"SubscriptionRefused",
                 [](fakes::State& s, const testutils::TempRoot&) { s.subscribes = false; }, false,
                 "订阅通道:220[CH_WEB_FILE_SYNCTHING_BROADCAST]失败", true, false}),
    CaseName());

// The broadcasts, and the summaries of the plant's nodes (channel 221).
TEST_F(MngThreadTest, InitSubscribesToTheBroadcastChannelOfItsApplication) {
    auto thread = startedThread();
    // The order counts as well: the broadcast channel is subscribed first, then 221, both under
    // the same application id.
    EXPECT_EQ(fakes::state().subscriptions,
              (std::vector<std::pair<int, int>>{{kAppId, kChannel}, {kAppId, 221}}));
}

// A manager after init() whose stand-in server keeps running; its pid in `pid`.
class LingeringServerTest : public MngThreadTest {
protected:
    // Uses EXPECT because ASSERT returns without a value, which a function with a result does not
    // allow. A failure therefore does not stop the test here, and callers must check pid before
    // using it.
    std::unique_ptr<DrivenMngThread> startLingering(int& pid, FakeSyncthing lingering = {}) {
        lingering.serverLingers = true;
        installFakeSyncthing(m_root, lingering);
        auto thread = std::make_unique<DrivenMngThread>(appRunInfo(), m_nRestPort);
        EXPECT_TRUE(thread->init());
        EXPECT_TRUE(waitUntil([&] { return lingeringServerPid(m_root) > 0; }));
        // A server that hides its home is looked up in another way, but the wait above is the same
        // for both kinds.
        pid = lingering.serverHidesItsHome ? hiddenServerPid(m_root) : lingeringServerPid(m_root);
        return thread;
    }
    // Counts the recorded calls that begin with the first two of serverArguments(). The generate
    // call that precedes the start is not counted.
    size_t serverStarts() const {
        const std::vector<std::string> calls = fakeSyncthingCalls(m_root);
        const std::string serverStart = "--home=" + homeDir(m_root) + " --no-browser";
        return static_cast<size_t>(std::count_if(
            calls.begin(), calls.end(),
            [&](const std::string& call) { return call.rfind(serverStart, 0) == 0; }));
    }
};

TEST_F(LingeringServerTest, ServerOutlivingItsShutdownRequestIsEndedWithTheManager) {
    int pid = 0;
    auto thread = startLingering(pid);
    // Must hold before any kill(): a pid of 0 would send the signal to the test's own process
    // group.
    ASSERT_GT(pid, 0);

    thread.reset();

    // Looked up before the cleanup below, which would otherwise make the answer true in every
    // case.
    const bool ended = !processRuns(pid);
    if (!ended) ::kill(pid, SIGKILL);  // never leave the stand-in behind
    EXPECT_TRUE(ended);
    EXPECT_EQ(m_log.messages(log4cplus::WARN_LOG_LEVEL),
              std::vector<std::string>{"syncthing srv (pid " + std::to_string(pid) +
                                       ") outlived its shutdown request, terminating it"});
}

// Both of Syncthing's processes killed: the next silent cycles start it again on the
// same home, and the log says what Syncthing's own log ended with.
TEST_F(LingeringServerTest, AKilledServerIsStartedAgainOnTheSameHome) {
    int first = 0;
    auto thread = startLingering(first);
    ASSERT_GT(first, 0);
    const std::string homeBefore = certificateOf(m_root);
    // The loop below takes a pid of 0 to mean that no new server is up yet, so the killed server's
    // pid has to go first.
    std::filesystem::remove(m_root.path() + "/fake/server-pid");
    // The last line of this log is what the restart message must quote. The line before it shows
    // that only the end is taken.
    m_root.writeFile("data/log/syncthing.log", "INFO: up\npanic: no space left on device\n");
    ::kill(first, SIGKILL);
    // The signal is only sent by kill(), so the process may run a little longer. A cycle that
    // still found it would not count the server as gone.
    ASSERT_TRUE(waitUntil([&] { return !processRuns(first); }));

    for (int cycle = 0; cycle < 3 && lingeringServerPid(m_root) == 0; ++cycle) {
        thread->execute();
        // Gives a server started in this cycle time to record its pid. A timeout is no failure, as
        // the loop then simply goes on to the next cycle.
        waitUntil([&] { return lingeringServerPid(m_root) > 0; }, std::chrono::milliseconds(300));
    }
    const int second = lingeringServerPid(m_root);
    thread.reset();
    // The manager's teardown may already have ended the new server, so it is killed only if it
    // still runs. This happens before the expectations, and the check for 0 keeps the signal from
    // the test's own group.
    if (second > 0 && processRuns(second)) ::kill(second, SIGKILL);

    EXPECT_GT(second, 0) << "started again";
    EXPECT_NE(second, first);
    EXPECT_EQ(certificateOf(m_root), homeBefore) << "the same home, the same device";
    EXPECT_EQ(m_log.count("syncthing srv is gone (its log ends: panic: no space left on "
                          "device); starting it again in 1 s"),
              1);
}

// Syncthing's command line reads empty while it executes, which lasts on a busy node,
// and its first polls go unanswered: the server started still runs, and a second one
// on its home would share its index and folders.
TEST_F(LingeringServerTest, AServerSlowToAnswerIsNotStartedASecondTime) {
    FakeSyncthing slow;
    slow.serverHidesItsHome = true;
    int pid = 0;
    auto thread = startLingering(pid, slow);
    ASSERT_GT(pid, 0);

    for (int cycle = 0; cycle < 4; ++cycle) thread->execute();
    const size_t starts = serverStarts();
    killStandInProcesses(m_root);
    thread.reset();

    EXPECT_EQ(starts, 1u);
    EXPECT_TRUE(m_log.messages(log4cplus::WARN_LOG_LEVEL).empty());
}

// A monitor left alone is ended. The serving process it was starting as it ended then
// serves, and no second Syncthing joins it on its home.
TEST_F(LingeringServerTest, AServingProcessComingUpAsItsMonitorEndsIsLeftToServeAlone) {
    FakeSyncthing alone;
    alone.serverHidesItsHome = true;
    alone.servingStartsAsTheServerEnds = true;
    int monitor = 0;
    auto thread = startLingering(monitor, alone);
    ASSERT_GT(monitor, 0);

    // In SyncthingSupervisorTest, at one cycle a second, a lone monitor is ended at the seventh
    // silent cycle. Twelve cycles leave some after that in which a second start would show.
    for (int cycle = 0; cycle < 12; ++cycle) {
        thread->execute();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a cycle's time
    }
    const size_t starts = serverStarts();
    // Read before killStandInProcesses(), or the monitor would seem ended by the manager when the
    // test had killed it.
    const bool monitorEnded = !processRuns(monitor);
    killStandInProcesses(m_root);
    thread.reset();

    EXPECT_TRUE(monitorEnded);
    EXPECT_EQ(starts, 1u);
    // The message announces a new start, yet the count of starts stays at 1: the serving process
    // came up during the delay, and the start was not carried out.
    EXPECT_EQ(m_log.count("syncthing srv: its monitor has run without a serving process for 5 "
                          "s; it is ended and syncthing started again in 1 s"),
              1);
}

TEST_F(MngThreadTest, ServerEndingOnItsShutdownRequestIsLeftAlone) {
    auto thread = startedThread();
    thread.reset();
    EXPECT_TRUE(m_log.messages(log4cplus::WARN_LOG_LEVEL).empty());
}

// Syncthing keeps every version through vantrel-keep beside the service, and the last
// one per path through its trash can when an install lacks it.
TEST_F(MngThreadTest, SyncthingIsToldToKeepEveryVersionThroughTheKeepCommand) {
    auto thread = startedThread();
    const std::string config =
        testutils::TempRoot::readFile(m_root.dataDir() + "/syncthing_home/config.xml");
    EXPECT_NE(config.find("<versioning type=\"external\">"), std::string::npos) << config;
    // The single quotes keep a path with blanks together as one word of the command. Syncthing
    // replaces the two placeholders with the folder and the file concerned.
    EXPECT_NE(config.find("'" + m_root.binDir() + "/vantrel-keep' %FOLDER_PATH% %FILE_PATH%"),
              std::string::npos)
        << config;
    EXPECT_TRUE(m_log.messages(log4cplus::WARN_LOG_LEVEL).empty());
}

TEST_F(MngThreadTest, WithoutTheKeepCommandTheTrashCanKeepsAndTheLogSaysSo) {
    // Must go before startedThread(), because the choice of versioning and the warning are both
    // made during the start.
    std::filesystem::remove(m_root.binDir() + "/vantrel-keep");
    auto thread = startedThread();
    const std::string config =
        testutils::TempRoot::readFile(m_root.dataDir() + "/syncthing_home/config.xml");
    EXPECT_NE(config.find("<versioning type=\"trashcan\">"), std::string::npos) << config;
    EXPECT_EQ(m_log.messages(log4cplus::WARN_LOG_LEVEL),
              std::vector<std::string>{m_root.binDir() +
                                       "/vantrel-keep is missing: only the last version of what "
                                       "a peer replaces is kept"});
}

TEST_F(MngThreadTest, InitFailingAtTheFirstStepStopsOnceMoreOnDestruction) {
    writeHomeConfig(m_root);
    std::filesystem::remove(m_root.binDir() + "/syncthing");
    // Outlives the manager declared below it, so the stop attempted by the destructor fails to
    // find a syncthing just as the one in init() does.
    ScopedPath emptyPath(m_root.path());
    auto thread = std::make_unique<SyncthingMngThread>(appRunInfo(), installedSetup());

    EXPECT_FALSE(thread->init());
    EXPECT_EQ(m_log.count("cannot stop syncthing"), 1);
    thread.reset();
    // The count runs on from the first attempt: one record from init(), whose first step is the
    // stop, and one from the destructor, which tries again although init() failed.
    EXPECT_EQ(m_log.count("cannot stop syncthing"), 2);
    EXPECT_TRUE(fakes::state().alarmClientArgs.empty());
}

}  // namespace
}  // namespace syncthing_test
