#include "platform/AlmApi.h"

#include "Eventually.h"
#include "tests/testutils/LogCapture.h"
#include "tests/testutils/TempRoot.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using platformtests::eventually;
using std::chrono::milliseconds;

const char* const kConflictText = "冲突 node1(控制室 \"A\")docs/a.sync-conflict-20251217.txt";

void fillConflict(qor_idlfile::SAlmInfoFromApp* info, int64_t timeStamp, const std::string& text) {
    info->set_alm_type(5);
    info->set_status(qor_service::ALARM_STATUS_FILE_CONFLICT);
    info->set_time_stamp(timeStamp);
    info->set_location_id(7);
    info->set_alm_style(qor_idlfile::ALM_STYLE_DEFAULT);
    info->set_key_id_tag("node1_fileConflicts");
    qor_idlfile::SAlmKeyword* keyword = info->add_alm_keyword();
    keyword->set_id(21);
    keyword->set_value(text);
}

qor_idlfile::SAppAddAlm conflictAlarm(int64_t timeStamp, const std::string& text = kConflictText) {
    qor_idlfile::SAppAddAlm alarm;
    fillConflict(alarm.add_alm_info(), timeStamp, text);
    return alarm;
}

class AlmApiJournalTest : public ::testing::Test {
protected:
    std::string journalPath() const { return m_root.dataDir() + "/alarm/alarms.jsonl"; }

    std::vector<std::string> journalLines() const {
        std::istringstream in(testutils::TempRoot::readFile(journalPath()));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    testutils::TempRoot m_root;
    testutils::LogCapture m_log;
};

TEST_F(AlmApiJournalTest, WorkerAppendsOneJsonLinePerRecord) {
    qor_service::CAlmApiForApp client(1, 0);
    ASSERT_TRUE(client.resumeThread());
    qor_idlfile::SAppAddAlm first = conflictAlarm(1765938000123);
    ASSERT_TRUE(client.addAlarm(first));
    ASSERT_TRUE(eventually([&] { return journalLines().size() == 1; }, milliseconds(5000)))
        << "the worker writes without being stopped";

    qor_idlfile::SAppAddAlm pair = conflictAlarm(2, "second");
    fillConflict(pair.add_alm_info(), 3, "third");
    ASSERT_TRUE(client.addAlarm(pair));
    client.suspendThread(true);

    const std::vector<std::string> lines = journalLines();
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ(
        "{\"domainId\":1,\"almType\":5,\"status\":1061,\"timeStamp\":1765938000123,"
        "\"locationId\":7,\"almStyle\":0,\"keyIdTag\":\"node1_fileConflicts\","
        "\"keywords\":[{\"id\":21,\"value\":\"冲突 node1(控制室 \\\"A\\\")docs/"
        "a.sync-conflict-20251217.txt\"}]}",
        lines[0]);
    EXPECT_NE(std::string::npos, lines[1].find("\"timeStamp\":2,"));
    EXPECT_NE(std::string::npos, lines[2].find("\"value\":\"third\""));
}

TEST_F(AlmApiJournalTest, OrderlyStopWritesEveryQueuedRecord) {
    qor_service::CAlmApiForApp client(1, 0);
    ASSERT_TRUE(client.resumeThread());
    const int count = 500;
    for (int i = 0; i < count; ++i) {
        qor_idlfile::SAppAddAlm alarm = conflictAlarm(i);
        ASSERT_TRUE(client.addAlarm(alarm));
    }
    ASSERT_TRUE(client.suspendThread(true));
    const std::vector<std::string> lines = journalLines();
    ASSERT_EQ(static_cast<size_t>(count), lines.size());
    EXPECT_NE(std::string::npos, lines.back().find("\"timeStamp\":499,"));
}

TEST_F(AlmApiJournalTest, RefusesRecordsWhileTheWorkerIsNotRunning) {
    qor_service::CAlmApiForApp client(1, 0);
    qor_idlfile::SAppAddAlm alarm = conflictAlarm(1);
    EXPECT_FALSE(client.addAlarm(alarm)) << "before resumeThread";
    ASSERT_TRUE(client.resumeThread());
    ASSERT_TRUE(client.suspendThread(true));
    EXPECT_FALSE(client.addAlarm(alarm)) << "after suspendThread";
    EXPECT_TRUE(journalLines().empty());
}

// The journal is a FIFO without a reader: the worker blocks opening it and the
// queue fills. Once a reader comes, every accepted record arrives.
TEST_F(AlmApiJournalTest, FullQueueRefusesAndLosesNothingAccepted) {
    std::filesystem::create_directories(m_root.dataDir() + "/alarm");
    ASSERT_EQ(0, ::mkfifo(journalPath().c_str(), 0644));
    qor_service::CAlmApiForApp client(1, 0);
    ASSERT_TRUE(client.resumeThread());

    int accepted = 0;
    qor_idlfile::SAppAddAlm alarm = conflictAlarm(1);
    while (accepted < 100000 && client.addAlarm(alarm)) ++accepted;
    ASSERT_LT(accepted, 100000) << "the queue never filled";

    // Opening the FIFO for reading lets the worker go on; this thread drains it.
    const int fd = ::open(journalPath().c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    std::atomic<bool> stopped{false};
    std::string received;
    std::thread reader([&] {
        char buffer[65536];
        for (;;) {
            pollfd pfd{fd, POLLIN, 0};
            const bool readable = ::poll(&pfd, 1, 50) > 0;
            const ssize_t n = readable ? ::read(fd, buffer, sizeof buffer) : 0;
            if (n > 0) received.append(buffer, static_cast<size_t>(n));
            if (n <= 0 && stopped) return;
        }
    });
    client.suspendThread(true);
    stopped = true;
    reader.join();
    ::close(fd);
    size_t lines = 0;
    for (char c : received) lines += c == '\n' ? 1 : 0;
    EXPECT_EQ(static_cast<size_t>(accepted), lines);
}

TEST_F(AlmApiJournalTest, FailedWriteIsLogged) {
    std::filesystem::create_directories(journalPath());  // a directory cannot be appended to
    qor_service::CAlmApiForApp client(1, 0);
    ASSERT_TRUE(client.resumeThread());
    qor_idlfile::SAppAddAlm alarm = conflictAlarm(1);
    ASSERT_TRUE(client.addAlarm(alarm));
    client.suspendThread(true);
    bool logged = false;
    for (const std::string& message : m_log.messages(log4cplus::ERROR_LOG_LEVEL)) {
        logged = logged || message.find("alarms.jsonl") != std::string::npos;
    }
    EXPECT_TRUE(logged);
}

}  // namespace
