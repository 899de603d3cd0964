// The manager's Syncthing home across runs: kept, generated where there is none, and
// replaced, with alarm 1065, where Syncthing cannot start from it.
#include "MngThreadTestSupport.h"
#include "tests/testutils/FakeHttpServer.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

namespace syncthing_test {
namespace {

namespace fs = std::filesystem;

class SyncthingHomeTest : public MngThreadTest {
protected:
    std::string home() const { return m_root.dataDir() + "/syncthing_home"; }
    std::string aside() const { return home() + ".unusable"; }

    // One run of the manager that leaves a home behind, then a clean call record.
    void runOnce() {
        startedThread().reset();
        installFakeSyncthing(m_root, FakeSyncthing{});
        m_log.clear();
    }

    std::vector<std::string> identityResetAlarms() const {
        std::vector<std::string> alarms;
        for (const auto& alarm : fakes::state().alarms) {
            if (alarm.status() != 1065) continue;
            EXPECT_EQ(alarm.alm_style(), qor_idlfile::ALM_STYLE_DEFAULT);
            alarms.push_back(alarm.key_id_tag() + " " + alarm.alm_keywords().at(0).value());
        }
        return alarms;
    }

    // Answers the status read as a running Syncthing does.
    static void answerStatus(testutils::FakeHttpServer& restApi) {
        restApi.setHandler([](const testutils::RecordedRequest&) {
            testutils::FakeResponse response;
            response.body = "{\"myID\":\"x\",\"startTime\":\"2026-12-17T08:00:00Z\"}";
            return response;
        });
    }

    const std::string m_strReset =
        "node1_syncthingIdentityReset 同步身份重置 node1(Control room A)";
};

TEST_F(SyncthingHomeTest, AFreshNodeGeneratesItsHomeBeforeTheStart) {
    auto thread = startedThread();
    const std::vector<std::string> calls = fakeSyncthingCalls(m_root);
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0], generateCall(m_root));  // no server to stop before it
    EXPECT_TRUE(fs::exists(home() + "/cert.pem"));
    testutils::FakeHttpServer restApi(m_nRestPort);
    EXPECT_EQ(thread->waitForDeviceId(), 0);
    EXPECT_TRUE(identityResetAlarms().empty());
}

TEST_F(SyncthingHomeTest, AKeptHomeIsStartedFromAsItIs) {
    runOnce();
    const std::string cert = testutils::TempRoot::readFile(home() + "/cert.pem");
    testutils::FakeHttpServer restApi(m_nRestPort);
    answerStatus(restApi);
    auto thread = startedThread();
    EXPECT_EQ(thread->waitForDeviceId(), 0);

    const std::vector<std::string> calls = fakeSyncthingCalls(m_root);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), stopCall(m_root));  // a server the earlier run left
    for (const std::string& call : calls) EXPECT_NE(call, generateCall(m_root));
    EXPECT_EQ(testutils::TempRoot::readFile(home() + "/cert.pem"), cert);
    EXPECT_FALSE(fs::exists(aside()));
    for (const std::string& error : m_log.messages(log4cplus::ERROR_LOG_LEVEL)) {
        EXPECT_EQ(error.find("syncthing home"), std::string::npos) << error;
    }
    EXPECT_TRUE(identityResetAlarms().empty());
}

// Only the last unusable home is kept for inspection.
TEST_F(SyncthingHomeTest, AnUnusableHomeIsMovedAsideAndTheNodeComesBackAsANewDevice) {
    runOnce();
    fs::resize_file(home() + "/key.pem", 0);
    m_root.writeFile("data/syncthing_home.unusable/older", "an earlier unusable home");

    auto thread = startedThread();
    EXPECT_EQ(thread->waitForDeviceId(), 0);

    EXPECT_EQ(m_log.count("syncthing home " + home() +
                          " cannot be used (key.pem holds no readable private key): moved to " +
                          aside() + ", syncthing starts as a new device"),
              1);
    EXPECT_EQ(fs::file_size(aside() + "/key.pem"), 0u);
    EXPECT_FALSE(fs::exists(aside() + "/older"));
    EXPECT_GT(fs::file_size(home() + "/key.pem"), 0u);
    EXPECT_EQ(fakeSyncthingCalls(m_root)[1], generateCall(m_root));
    EXPECT_EQ(identityResetAlarms(), std::vector<std::string>{m_strReset});
}

// A home that passes every check but that Syncthing refuses: its server ends without
// ever answering, and the manager starts over from a new home.
TEST_F(SyncthingHomeTest, AHomeSyncthingRefusesIsReplacedAfterTheFailedStart) {
    runOnce();
    auto thread = startedThread();
    EXPECT_EQ(thread->waitForDeviceId(), 0);

    EXPECT_EQ(m_log.count("syncthing home " + home() +
                          " cannot be used (syncthing did not start from it): moved to " + aside() +
                          ", syncthing starts as a new device"),
              1);
    const std::vector<std::string> calls = fakeSyncthingCalls(m_root);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), generateCall(m_root)), 1);
    EXPECT_EQ(identityResetAlarms(), std::vector<std::string>{m_strReset});
}

// On a busy node Syncthing answers late, and its command line reads empty for a while
// as it executes: the home it starts from stays while it runs, and the wait for its
// REST API lasts until it answers.
TEST_F(SyncthingHomeTest, AKeptHomeStaysWhileItsServerIsSlowToAnswer) {
    const std::chrono::milliseconds answersAfter(1000);
    runOnce();
    FakeSyncthing slow;
    slow.serverLingers = true;
    slow.serverHidesItsHome = true;
    installFakeSyncthing(m_root, slow);
    auto thread = startedThread();
    const int server = hiddenServerPid(m_root);
    ASSERT_GT(server, 0);

    std::optional<testutils::FakeHttpServer> restApi;
    std::thread comesUp([&] {
        std::this_thread::sleep_for(answersAfter);
        restApi.emplace(m_nRestPort);
        answerStatus(*restApi);
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(thread->waitForDeviceId(), 0);
    const auto waited = std::chrono::steady_clock::now() - started;
    comesUp.join();
    ::kill(server, SIGKILL);

    EXPECT_GE(waited, answersAfter);
    EXPECT_GE(restApi->requestCount(), 1u);
    EXPECT_FALSE(fs::exists(aside()));
    const std::vector<std::string> calls = fakeSyncthingCalls(m_root);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), generateCall(m_root)), 0);
    EXPECT_TRUE(identityResetAlarms().empty());
}

TEST_F(SyncthingHomeTest, AHomeThatCannotBeGeneratedFailsTheStart) {
    m_root.writeFile("app/bin/syncthing", "#!/bin/sh\n[ \"$1\" = generate ] && exit 1\nexit 0\n",
                     0755);
    auto thread = std::make_unique<DrivenMngThread>(appRunInfo(), m_nRestPort);
    EXPECT_FALSE(thread->init());
    EXPECT_EQ(m_log.count("cannot generate a syncthing home in " + home()), 1);
    EXPECT_EQ(m_log.count("cannot prepare syncthing homedir"), 1);
}

}  // namespace
}  // namespace syncthing_test
