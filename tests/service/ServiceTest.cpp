#include "service/Vantrel.h"
#include "service/VantrelReSwMng.h"
#include "syncthing/SyncthingMngThread.h"

#include "platform/SingleProcInstance.h"
#include "tests/fakes/FakePlatform.h"
#include "tests/syncthing/MngThreadTestSupport.h"
#include "tests/testutils/LogCapture.h"
#include "tests/testutils/TempRoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <ostream>
#include <string>
#include <vector>

namespace {

using testutils::LogCapture;

// The warning logged for a redundancy switch command: it gives the new role and says that this
// program does not switch. The text must match the service's own byte for byte, as whole messages
// are compared.
const char* const kSwitchIgnored = "接收到冗余切换指令.Master=[%d],Slave=[%d]，但本程序不切换";

// Fills in the flags as numbers: switchRecord(1, 0) holds "Master=[1],Slave=[0]". snprintf would
// cut a text longer than 255 bytes, so the buffer has to grow with the format.
std::string switchRecord(int master, int slave) {
    char text[256];
    std::snprintf(text, sizeof text, kSwitchIgnored, master, slave);
    return text;
}

// Holds one service that is not started yet, with its files and log. Members are destroyed in
// reverse order, so the service goes before the log capture and the temporary root it may still
// use.
class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        fakes::reset();
        fakes::state().node.name = "node1";
        fakes::state().node.addresses[0] = "10.99.0.1";
        // Exactly this second address makes the node a single one; tests of the manager thread
        // replace it before they call start().
        fakes::state().node.addresses[1] = "127.0.0.1";
        // The first two numbers come back as domain 1 and application 7 in the key given to the
        // process manager.
        fakes::state().appRunInfo = SAppRunInfo{1, 7, 3, "node1"};
    }

    // Starts m_service as main() would, with the program name put in front of args and a null
    // pointer after the last argument. The pointers lead into the by-value copy of args, so they
    // hold only until this returns. The exit code is dropped; the tests go by the result.
    bool start(std::vector<std::string> args) {
        args.insert(args.begin(), "vantrel");
        m_argv.clear();
        // Pointers are taken only after the insertion above, which may move the strings.
        for (std::string& arg : args) m_argv.push_back(arg.data());
        m_argv.push_back(nullptr);
        int exitCode = 0;
        return m_service.start(static_cast<int>(args.size()), m_argv.data(), exitCode);
    }

    // The flags of one report to the process manager in the order running, master, slave. Index 0
    // is the report made by a successful start; at() throws for a report that was never made,
    // which fails the test.
    std::vector<bool> updateFlags(size_t index) const {
        const fakes::ProcessUpdate& u = fakes::state().processUpdates.at(index);
        return {u.running, u.master, u.slave};
    }

    testutils::TempRoot m_root;
    LogCapture m_log;
    CVantrel m_service;
    std::vector<char*> m_argv;
};

// One command line without the program name, and what start() must do with it: go on, or refuse
// and write to stderr, with or without the usage text on stdout.
struct CmdLineCase {
    const char* name;
    std::vector<std::string> args;
    bool starts;
    std::string stderrStart;  // what stands before the closing line, if anything
    bool printsUsage;
};

// gtest prints a parameter in its messages; the name says which case failed.
void PrintTo(const CmdLineCase& c, std::ostream* os) { *os << c.name; }

class CmdLineTest : public ServiceTest, public ::testing::WithParamInterface<CmdLineCase> {};

TEST_P(CmdLineTest, ParsesOrExplainsAndRefuses) {
    const CmdLineCase& c = GetParam();
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Nothing but start() runs while the two streams are captured, so the texts can be compared
    // whole.
    const bool started = start(c.args);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(started, c.starts);
    if (c.starts) {
        EXPECT_EQ(err, "");
    } else {
        // Every refusal ends with this line, help included. For --bogus the whole text is
        // "unrecognised option '--bogus'" and then this line; for -h it is this line alone.
        EXPECT_EQ(err, c.stderrStart + "解析启动参数失败\n");
    }
    // Comparing the two booleans fails both when the usage text is missing and when it is printed
    // unasked.
    EXPECT_EQ(out.rfind("vantrel [-h] | [-a app]\nusage:\n", 0) == 0, c.printsUsage) << out;
    if (c.printsUsage) {
        EXPECT_NE(out.find("-a [ --app ] arg"), std::string::npos);
        // The library takes the tab as an indentation mark; the word stays.
        EXPECT_NE(out.find("帮助"), std::string::npos);
    }
}

// The names become part of the test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Options, CmdLineTest,
    ::testing::Values(
        CmdLineCase{"None", {}, true, "", false},
        CmdLineCase{"ShortApp", {"-a", "X"}, true, "", false},
        CmdLineCase{"LongApp", {"--app=X"}, true, "", false},
        CmdLineCase{"ShortHelp", {"-h"}, false, "", true},
        CmdLineCase{"LongHelp", {"--help"}, false, "", true},
        CmdLineCase{"Unknown", {"--bogus"}, false, "unrecognised option '--bogus'\n", true},
        CmdLineCase{"AppWithoutValue", {"-a"}, false,
                    "the required argument for option '--app' is missing\n", true}),
    [](const ::testing::TestParamInfo<CmdLineCase>& param) { return param.param.name; });

TEST_F(ServiceTest, ApplicationOptionReachesPlatformOnlyInsideStartArgs) {
    ASSERT_TRUE(start({"-a", "X"}));

    // With -a X the application name is still BASE, and it is BASE that the run information and
    // the bus are asked for. X turns up only in the start arguments, which are part of the process
    // key.
    EXPECT_EQ(m_service.appName(), "BASE");
    EXPECT_EQ(m_service.startArgs(), "-a X");
    EXPECT_EQ(fakes::state().appRunInfoNames, std::vector<std::string>{"BASE"});
    EXPECT_EQ(fakes::state().busInitArgs, (std::vector<std::string>{"vantrel", "vantrel -a BASE"}));
    const qor_sys::SProcessInfoKey& key = fakes::state().procKey;
    EXPECT_EQ(key.domainId, 1);
    EXPECT_EQ(key.appId, 7);
    EXPECT_EQ(key.nodeName, "node1");
    EXPECT_EQ(key.procName, "vantrel");
    EXPECT_EQ(key.startArgs, "-a X");
}

TEST_F(ServiceTest, SecondInstanceWithSameArgumentsIsRefused) {
    // The key is the process name with the arguments glued on.
    ASSERT_FALSE(qor_public::CSingleProcInstance::hasInstanceRunning("vantrel-a X", false));

    // Another argument makes another key, "vantrel-a Y", so this service starts while the key of X
    // is held: the arguments decide, not the program alone.
    EXPECT_TRUE(start({"-a", "Y"}));
    // A service object of its own, as m_service is already running with Y.
    CVantrel second;
    std::vector<std::string> args{"vantrel", "-a", "X"};
    std::vector<char*> argv{args[0].data(), args[1].data(), args[2].data(), nullptr};
    int exitCode = 0;
    EXPECT_FALSE(second.start(3, argv.data(), exitCode));
    EXPECT_TRUE(m_log.contains(log4cplus::ERROR_LOG_LEVEL, "进程已存在，不允许再次启动"));
}

TEST_F(ServiceTest, SingleNodeRegistersWithoutManagerThread) {
    ASSERT_TRUE(start({}));

    EXPECT_TRUE(m_log.contains(log4cplus::INFO_LOG_LEVEL, "singleNode deploy, vantrel disabled!"));
    // The switch manager exists on a single node too, since it takes the switch callback; only the
    // Syncthing manager inside it is left out.
    ASSERT_TRUE(m_service.reSwMng());
    EXPECT_FALSE(m_service.reSwMng()->syncthingMng());
    EXPECT_EQ(fakes::state().switchCallback, m_service.reSwMng());
    EXPECT_EQ(fakes::state().quitCallback, &m_service);
    // Start-up makes a single report, and a single node reports itself as running and master.
    ASSERT_EQ(fakes::state().processUpdates.size(), 1u);
    EXPECT_EQ(updateFlags(0), (std::vector<bool>{true, true, false}));
    EXPECT_TRUE(fakes::state().subscriptions.empty());
}

TEST_F(ServiceTest, RedundancySwitchOnlyReportsTheNewRole) {
    ASSERT_TRUE(start({}));
    const auto callback = fakes::state().switchCallback;

    EXPECT_EQ(callback->redundantSwitch(true, false), 0);
    EXPECT_EQ(callback->redundantSwitch(false, true), 0);

    // One report from the start and one for each switch, so the switches are at index 1 and 2.
    ASSERT_EQ(fakes::state().processUpdates.size(), 3u);
    EXPECT_EQ(updateFlags(1), (std::vector<bool>{true, true, false}));
    EXPECT_EQ(updateFlags(2), (std::vector<bool>{true, false, true}));
    // The whole list of warnings is compared, so a third warning or another order fails.
    EXPECT_EQ(m_log.messages(log4cplus::WARN_LOG_LEVEL),
              (std::vector<std::string>{switchRecord(1, 0), switchRecord(0, 1)}));
}

TEST_F(ServiceTest, StopReportsNotRunningAndReleasesInOrder) {
    ASSERT_TRUE(start({}));
    ASSERT_TRUE(m_service.stop());

    // Index 0 is the report of the start and index 1 that of the stop, which clears all three
    // flags.
    ASSERT_EQ(fakes::state().processUpdates.size(), 2u);
    EXPECT_EQ(updateFlags(1), (std::vector<bool>{false, false, false}));
    // Counts of exactly one also catch a handle that is released twice on the way down.
    EXPECT_EQ(fakes::state().redundantUnregisterCalls, 1);
    EXPECT_EQ(fakes::state().procUnregisterCalls, 1);
    EXPECT_EQ(fakes::state().busReleaseCalls, 1);
    EXPECT_FALSE(m_service.reSwMng());
}

TEST_F(ServiceTest, FailedBusReleaseIsLoggedAndStopStillSucceeds) {
    ASSERT_TRUE(start({}));
    // Set only after the start, so that just the release in stop() meets the failure.
    fakes::state().busReleases = false;

    EXPECT_TRUE(m_service.stop());
    EXPECT_TRUE(m_log.contains(log4cplus::ERROR_LOG_LEVEL, "释放消息总线返回失败!"));
}

TEST_F(ServiceTest, QuitRequestUnregistersAndEndsTheWait) {
    ASSERT_TRUE(start({}));

    // The request comes before anyone waits, so the service has to remember it: a wait that begins
    // later must still return.
    EXPECT_EQ(fakes::state().quitCallback->onQuit(), 0);

    EXPECT_EQ(fakes::state().procUnregisterCalls, 1);
    // Waiting in another thread lets the test give up after 5 s and record the failure. The
    // destructor of a future from std::async still blocks until the wait has returned.
    auto waited = std::async(std::launch::async, [this] { m_service.waitForShutdown(); });
    EXPECT_EQ(waited.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

// One start-up step to break and the error it must log. breakPlatform is a plain function pointer,
// so the lambdas in the table cannot capture anything.
struct StartFailureCase {
    const char* name;
    void (*breakPlatform)(fakes::State&);
    std::string errorRecord;
    int procUnregistersAtStop;  // 1 when the process-manager handle was kept
};

// gtest prints a parameter in its messages; the name says which case failed.
void PrintTo(const StartFailureCase& c, std::ostream* os) { *os << c.name; }

class StartFailureTest : public ServiceTest,
                         public ::testing::WithParamInterface<StartFailureCase> {};

TEST_P(StartFailureTest, LogsTheStepAndStopReleasesOnlyWhatWasSet) {
    // Has to come after SetUp(), which resets the fakes, and before start().
    GetParam().breakPlatform(fakes::state());

    EXPECT_FALSE(start({}));
    EXPECT_TRUE(m_log.contains(log4cplus::ERROR_LOG_LEVEL, GetParam().errorRecord))
        << GetParam().errorRecord;

    // stop() must cope with a start that went only part of the way, and still report success.
    EXPECT_TRUE(m_service.stop());
    EXPECT_EQ(fakes::state().procUnregisterCalls, GetParam().procUnregistersAtStop);
}

// Each row breaks a single step and leaves the other fakes working on a single node. The process
// manager is obtained between the rows ProcMng and QuitCallback: up to ProcMng there is no handle
// and nothing to unregister at the stop, from QuitCallback on there is one and it must be
// unregistered once.
INSTANTIATE_TEST_SUITE_P(
    Steps, StartFailureTest,
    ::testing::Values(
        StartFailureCase{"SysInfo", [](fakes::State& s) { s.sysInfoCreates = false; },
                         "创建系统信息访问库失败", 0},
        StartFailureCase{"AppRunInfo", [](fakes::State& s) { s.appRunInfoResult = 1; },
                         "获取系统信息失败", 0},
        StartFailureCase{"Bus", [](fakes::State& s) { s.busInits = false; },
                         "消息总线初始化失败", 0},
        StartFailureCase{"ProcMng", [](fakes::State& s) { s.procMngCreates = false; },
                         "创建进程管理访问库失败", 0},
        StartFailureCase{"QuitCallback", [](fakes::State& s) { s.procSetCallbackResult = 1; },
                         "向进程管理设置回调函数失败", 1},
        StartFailureCase{"RedundantMng", [](fakes::State& s) { s.redundantMngCreates = false; },
                         "创建冗余管理失败", 1},
        StartFailureCase{"NodeInfo", [](fakes::State& s) { s.nodeInfoResult = 1; },
                         "初始化服务管理类失败", 1},
        StartFailureCase{"SwitchCallback",
                         [](fakes::State& s) { s.redundantSetCallbackResult = 1; },
                         "设置冗余回调接口失败", 1},
        StartFailureCase{"ProcessInfo", [](fakes::State& s) { s.procUpdateResult = 1; },
                         "更新本进程的进程信息失败", 1}),
    [](const ::testing::TestParamInfo<StartFailureCase>& param) { return param.param.name; });

// The same fault as the NodeInfo row above, seen one layer further down: the failed call is logged
// as FATAL, besides the ERROR record of the start-up step.
TEST_F(ServiceTest, NodeInfoFailureIsFatalInSwitchManager) {
    fakes::state().nodeInfoResult = 1;
    EXPECT_FALSE(start({}));
    EXPECT_TRUE(m_log.contains(log4cplus::FATAL_LOG_LEVEL, "getLocalNodeInfo() failed !"));
}

// What start-up reads, it reads once: the system information is opened by the service
// and used by every part after it, the bus is given the settings' [bus] keys. With no
// folder configuration the manager's start fails, after it took what it needs.
TEST_F(ServiceTest, StartUpOpensTheSystemInformationOnceAndHandsTheBusItsSettings) {
    fakes::state().node.addresses[1] = "10.98.0.1";
    // An executable that does nothing, so that the start does not end for want of the Syncthing
    // program before it comes to the configuration.
    m_root.writeFile("app/bin/syncthing", "#!/bin/sh\nexit 0\n", 0755);
    m_root.writeFile("cfg/platform/vantrel.conf",
                     "[bus]\nurl = nats://10.99.0.7:4222\nuser = vantrel\npassword = pw\n");

    EXPECT_FALSE(start({}));

    // Either message will do, as both belong to reading the configuration. Without this check an
    // earlier failure could make the count of one below meaningless.
    EXPECT_TRUE(m_log.contains(log4cplus::ERROR_LOG_LEVEL, "cannot get enabled process!") ||
                m_log.contains(log4cplus::ERROR_LOG_LEVEL, "cannot load plat cfg!"))
        << "the manager reached its configuration";
    EXPECT_EQ(fakes::state().sysInfoCreations, 1);
    const qor_net::SMbServer& bus = fakes::state().busServer;
    EXPECT_EQ(bus.url, "nats://10.99.0.7:4222");
    EXPECT_EQ(bus.user, "vantrel");
    EXPECT_EQ(bus.password, "pw");
    EXPECT_TRUE(m_service.stop());
}

// A second node address and whether the service must take the node for a single one.
struct NodeAddressCase {
    const char* name;
    std::string secondAddress;
    bool singleNode;
};

// gtest prints a parameter in its messages; the name says which case failed.
void PrintTo(const NodeAddressCase& c, std::ostream* os) { *os << c.name; }

class NodeAddressTest : public ServiceTest, public ::testing::WithParamInterface<NodeAddressCase> {};

// A multi-node deployment goes on to the manager thread; with no configuration
// files in the root its start-up fails, which shows the thread was made.
TEST_P(NodeAddressTest, OnlyLoopbackAsSecondAddressMeansSingleNode) {
    fakes::state().node.addresses[1] = GetParam().secondAddress;
    m_root.writeFile("app/bin/syncthing", "#!/bin/sh\nexit 0\n", 0755);

    // One expectation for both outcomes: a single node starts, any other fails later for lack of
    // configuration files.
    EXPECT_EQ(start({}), GetParam().singleNode);

    EXPECT_EQ(m_log.contains(log4cplus::INFO_LOG_LEVEL, "non-singleNode deploy, vantrel enabled!"),
              !GetParam().singleNode);
    if (!GetParam().singleNode) {
        EXPECT_TRUE(m_log.contains(log4cplus::ERROR_LOG_LEVEL,
                                   "cannot initialize syncthingmngthread  class "));
        // The manager object is kept after its failed start, so the stop() below runs with it
        // still in place.
        ASSERT_TRUE(m_service.reSwMng()->syncthingMng());
    }
    EXPECT_TRUE(m_service.stop());
}

INSTANTIATE_TEST_SUITE_P(Addresses, NodeAddressTest,
                         ::testing::Values(NodeAddressCase{"Loopback", "127.0.0.1", true},
                                           NodeAddressCase{"Empty", "", false},
                                           NodeAddressCase{"OtherLoopback", "127.0.0.2", false},
                                           NodeAddressCase{"Bridge", "10.99.0.1", false},
                                           NodeAddressCase{"Padded", " 127.0.0.1", false}),
                         [](const ::testing::TestParamInfo<NodeAddressCase>& param) {
                             return param.param.name;
                         });

// Syncthing never gives its device id: the manager thread ends after its attempts, and
// the service ends as failed after its last record, rather than stay registered with
// nothing running.
TEST_F(ServiceTest, AServiceWhoseSyncthingGivesNoDeviceIdEndsAsFailed) {
    // Replaces the node set by SetUp(); the run information is assigned afterwards so that the
    // reset cannot undo it.
    syncthing_test::resetFakesToNode1();
    fakes::state().appRunInfo = SAppRunInfo{3, syncthing_test::kAppId, 7, "node1"};
    syncthing_test::FakeSyncthing neverAnId;
    neverAnId.idFailures = -1;
    syncthing_test::installFakeSyncthing(m_root, neverAnId);
    // Both configuration files exist here, unlike in the tests above, so the start succeeds and
    // the manager thread gets as far as asking for the device id.
    m_root.writeFile("cfg/platform/file_sync_cfg.xml", "<cfg/>");
    m_root.writeFile("cfg/product/file_sync_cfg.xml", "<cfg/>");
    m_root.writeFile("cfg/platform/vantrel.conf", "[syncthing]\napi_key = abcde@1234\n");
    // The thread below uses args, argv and argc by reference. They are declared before its future,
    // so they are destroyed after it, and the future's destructor waits for the thread to end.
    std::vector<std::string> args{"vantrel"};
    std::vector<char*> argv{args[0].data(), nullptr};
    int argc = 1;

    // main() returns only when the service ends, so it runs in a thread of its own and the test
    // can limit the wait.
    auto exitCode = std::async(std::launch::async, [&] { return m_service.main(argc, argv.data()); });
    const bool ended = exitCode.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!ended) m_service.shutdown();  // or the test would wait for it for ever
    ASSERT_TRUE(ended) << "the service still runs 30 s after its start";
    // An exit code other than zero tells whoever started the service that it failed and did not
    // stop on request.
    EXPECT_EQ(exitCode.get(), 1);
    const std::string fatal = "no syncthing device id: the service ends, to be started again";
    EXPECT_EQ(m_log.messages(log4cplus::FATAL_LOG_LEVEL), std::vector<std::string>{fatal});
    // Keeps just the two records whose order matters and skips the rest: the thread must give up
    // first, and the service's fatal record must follow it. A repeated record would lengthen the
    // list and fail too.
    std::vector<std::string> waitAndEnd;
    for (const testutils::LogRecord& record : m_log.records()) {
        if (record.message.rfind("beyond limited times", 0) == 0 || record.message == fatal) {
            waitAndEnd.push_back(record.message);
        }
    }
    EXPECT_EQ(waitAndEnd, (std::vector<std::string>{
                              "beyond limited times to get device id, stop syncthing", fatal}));
}

}  // namespace
