/*
 * Checks the JSON record that a process manager keeps of its process in run/vantrel.status under
 * the data directory. The fixture gives each test its own temporary root, log capture and process
 * key; a test obtains a manager for that key, reports states or heartbeats through it, and then
 * reads the file back from disk instead of asking the manager. Registration must come first, since
 * it creates the record, and after unregister() both kinds of report are refused. The remaining
 * tests cover a reader running beside the writer and a run directory that cannot be written.
 */
#include "platform/ProcMng.h"

#include "JsonFields.h"
#include "tests/testutils/LogCapture.h"
#include "tests/testutils/TempRoot.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace {

using platformtests::jsonOf;
using platformtests::stringOf;

// Wall-clock time in milliseconds since the epoch, because the tests compare it with updatedMs and
// heartbeatMs in the file; a steady clock counts from another origin and could not be compared
// with them.
int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

class ProcMngStatusFileTest : public ::testing::Test {
protected:
    // The node name holds double quotes and non-ASCII text and the arguments hold backslashes, so
    // the values come back equal only if the writer escapes them properly for JSON.
    ProcMngStatusFileTest() {
        m_key.domainId = 3;
        m_key.appId = 12;
        m_key.nodeName = "节点\"1\"";
        m_key.procName = "vantrel";
        m_key.startArgs = "vantrel-a \\BASE\\";
    }

    std::string statusPath() const { return m_root.dataDir() + "/run/vantrel.status"; }

    // Each call reads the file anew, so two calls may see two versions; a test that compares
    // several fields of one version keeps the returned document.
    rapidjson::Document readStatus() const {
        return platformtests::parseObject(testutils::TempRoot::readFile(statusPath()));
    }

    testutils::TempRoot m_root;
    testutils::LogCapture m_log;
    qor_sys::SProcessInfoKey m_key;
};

TEST_F(ProcMngStatusFileTest, StatusHoldsTheKeyAndTheLastReportedState) {
    // Taken before the manager exists, so it is a lower bound for the time stamp checked at the
    // end.
    const int64_t before = nowMs();
    auto manager = qor_sys::getProcMngInstance(m_key);
    ASSERT_TRUE(manager);
    EXPECT_EQ("true", jsonOf(readStatus(), "registered")) << "registration is recorded at once";
    EXPECT_EQ("false", jsonOf(readStatus(), "running"));

    ASSERT_EQ(0, manager->updateProcessInfo(true, true, false));
    const rapidjson::Document status = readStatus();
    EXPECT_EQ(std::to_string(::getpid()), jsonOf(status, "pid"));
    EXPECT_EQ("3", jsonOf(status, "domainId"));
    EXPECT_EQ("12", jsonOf(status, "appId"));
    EXPECT_EQ(m_key.nodeName, stringOf(status, "nodeName"));
    EXPECT_EQ("vantrel", stringOf(status, "procName"));
    EXPECT_EQ(m_key.startArgs, stringOf(status, "startArgs"));
    EXPECT_EQ("true", jsonOf(status, "running"));
    EXPECT_EQ("true", jsonOf(status, "master"));
    EXPECT_EQ("false", jsonOf(status, "slave"));
    EXPECT_EQ("true", jsonOf(status, "registered"));
    // The type is asserted first because GetInt64() on a missing or non-integer member would hit a
    // RapidJSON assertion instead of failing the test.
    ASSERT_TRUE(status.HasMember("updatedMs") && status["updatedMs"].IsInt64());
    EXPECT_GE(status["updatedMs"].GetInt64(), before);
    EXPECT_LE(status["updatedMs"].GetInt64(), nowMs());
}

TEST_F(ProcMngStatusFileTest, UnregisterIsRecordedAndEndsReporting) {
    auto manager = qor_sys::getProcMngInstance(m_key);
    ASSERT_TRUE(manager);
    ASSERT_EQ(0, manager->updateProcessInfo(true, false, true));
    manager->unregister();
    EXPECT_EQ("false", jsonOf(readStatus(), "registered"));
    EXPECT_EQ("true", jsonOf(readStatus(), "slave")) << "the last state stays on record";

    // The refused report says master while the last accepted one said slave, so a write that
    // happened in spite of the error would show here as "true".
    EXPECT_NE(0, manager->updateProcessInfo(false, true, false));
    EXPECT_EQ("false", jsonOf(readStatus(), "master"));
}

// A reader that opens the file while it is being rewritten sees a whole object:
// every version is written beside it and renamed over it.
TEST_F(ProcMngStatusFileTest, ReadersNeverSeeAPartialFile) {
    auto manager = qor_sys::getProcMngInstance(m_key);
    ASSERT_TRUE(manager);
    std::atomic<bool> writing{true};
    std::atomic<int> reads{0};
    std::atomic<int> broken{0};
    // Registration has already written the file, so the reader never meets a missing one. It only
    // counts what it sees; the counts are judged after the join.
    std::thread reader([&] {
        while (writing) {
            rapidjson::Document doc;
            doc.Parse(testutils::TempRoot::readFile(statusPath()).c_str());
            if (doc.HasParseError() || !doc.IsObject()) ++broken;
            ++reads;
        }
    });
    // Switching running between true and false changes the length of the text from one version to
    // the next, so a file rewritten in place could be caught with a mixed or cut object.
    for (int i = 0; i < 300; ++i) manager->updateProcessInfo(i % 2 == 0, true, false);
    writing = false;
    reader.join();

    // Without at least one read, zero broken ones would prove nothing.
    EXPECT_GT(reads, 0);
    EXPECT_EQ(0, broken);
    for (const auto& entry : std::filesystem::directory_iterator(m_root.dataDir() + "/run")) {
        EXPECT_EQ("vantrel.status", entry.path().filename()) << "temporary file left behind";
    }
}

TEST_F(ProcMngStatusFileTest, RegistrationFailsWhenTheStatusCannotBeWritten) {
    // A regular file in the directory's place makes the write fail for root too, which permission
    // bits would not.
    m_root.writeFile("data/run", "a file where the directory should be");
    EXPECT_FALSE(qor_sys::getProcMngInstance(m_key));
    bool logged = false;
    for (const std::string& message : m_log.messages(log4cplus::ERROR_LOG_LEVEL)) {
        logged = logged || message.find("vantrel.status") != std::string::npos;
    }
    EXPECT_TRUE(logged);
}

TEST_F(ProcMngStatusFileTest, HeartbeatsAreRecordedFromTheReportOfRunningOn) {
    auto manager = qor_sys::getProcMngInstance(m_key);
    ASSERT_TRUE(manager);
    EXPECT_FALSE(readStatus().HasMember("heartbeatMs")) << "no heartbeat before running";

    const int64_t reported = nowMs();
    ASSERT_EQ(0, manager->updateProcessInfo(true, true, false));
    ASSERT_TRUE(readStatus().HasMember("heartbeatMs"));
    EXPECT_GE(readStatus()["heartbeatMs"].GetInt64(), reported) << "running counts as a beat";

    // The pause moves the clock past the beat recorded by the running report: if that was at 1000,
    // beaten is at least 1020, and a time stamp left at 1000 fails the comparison.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int64_t beaten = nowMs();
    ASSERT_EQ(0, manager->heartbeat());
    const rapidjson::Document status = readStatus();
    EXPECT_GE(status["heartbeatMs"].GetInt64(), beaten);
    EXPECT_EQ("true", jsonOf(status, "running")) << "a heartbeat keeps the state";
    EXPECT_EQ(m_key.nodeName, stringOf(status, "nodeName"));

    manager->unregister();
    EXPECT_NE(0, manager->heartbeat()) << "no heartbeat after unregistering";
}

TEST_F(ProcMngStatusFileTest, AHeartbeatThatCannotBeWrittenIsLoggedWhenItStartsFailing) {
    auto manager = qor_sys::getProcMngInstance(m_key);
    ASSERT_TRUE(manager);
    ASSERT_EQ(0, manager->updateProcessInfo(true, true, false));
    const std::string runDir = m_root.dataDir() + "/run";
    // Moving the directory away makes writes fail under a manager that is already registered;
    // moving it back lets the fourth beat succeed with the same manager.
    std::filesystem::rename(runDir, runDir + ".away");
    for (int i = 0; i < 3; ++i) EXPECT_NE(0, manager->heartbeat());
    std::filesystem::rename(runDir + ".away", runDir);
    EXPECT_EQ(0, manager->heartbeat());
    // Three failed beats and one good one leave a single ERROR record; the count takes in all
    // errors logged in this test.
    EXPECT_EQ(1u, m_log.messages(log4cplus::ERROR_LOG_LEVEL).size()) << "once, not every beat";
}

}  // namespace
