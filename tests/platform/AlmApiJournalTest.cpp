/*
 * Checks the alarm journal behind CAlmApiForApp: addAlarm queues records and a worker thread
 * appends each as one line of JSON to alarms.jsonl. A test starts the worker with resumeThread,
 * adds alarms and stops it with suspendThread, after which the file can be read without racing the
 * worker. The cases cover the format of a line, refusal when the worker is stopped or the queue
 * full, texts with awkward bytes, and a journal that cannot be written for a while or until the
 * stop.
 */
#include "platform/AlmApi.h"

#include "Eventually.h"
#include "JsonFields.h"
#include "tests/testutils/LogCapture.h"
#include "tests/testutils/TempRoot.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using platformtests::eventually;
using std::chrono::milliseconds;

// Holds quotes and non-ASCII text on purpose: in the journal the quotes must come out escaped and
// the other characters as plain UTF-8.
const char* const kConflictText = "冲突 node1(控制室 \"A\")docs/a.sync-conflict-20251217.txt";

// The fixed values here come back in the exact line the first test expects, so a change to one of
// them needs the same change there.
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

    // A last piece without a newline counts as a line too. Callers that need an exact count stop
    // the worker first or wait for the count with eventually.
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

    // One call with two records must give two lines, in the order they were added.
    qor_idlfile::SAppAddAlm pair = conflictAlarm(2, "second");
    fillConflict(pair.add_alm_info(), 3, "third");
    ASSERT_TRUE(client.addAlarm(pair));
    client.suspendThread(true);

    const std::vector<std::string> lines = journalLines();
    ASSERT_EQ(3u, lines.size());
    // The domainId is not set on the record, so the client supplies it. The order of the fields is
    // fixed by this comparison as well.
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
    // The stop must return only after the queue is written out. The stamps run from 0 to 499, so
    // the last line shows that the end of the queue was not cut off and came last.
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
    // A refused record must not be kept back and written by a later start either: the worker ran
    // between the two refusals and left the journal empty.
    EXPECT_TRUE(journalLines().empty());
}

// The journal is a FIFO without a reader: the worker blocks opening it and the
// queue fills. Once a reader comes, every accepted record arrives.
TEST_F(AlmApiJournalTest, FullQueueRefusesAndLosesNothingAccepted) {
    std::filesystem::create_directories(m_root.dataDir() + "/alarm");
    ASSERT_EQ(0, ::mkfifo(journalPath().c_str(), 0644));
    qor_service::CAlmApiForApp client(1, 0);
    ASSERT_TRUE(client.resumeThread());

    // The limit ends the loop should the queue take records without end; the check after it then
    // fails the test.
    int accepted = 0;
    qor_idlfile::SAppAddAlm alarm = conflictAlarm(1);
    while (accepted < 100000 && client.addAlarm(alarm)) ++accepted;
    ASSERT_LT(accepted, 100000) << "the queue never filled";

    // Opening the FIFO for reading lets the worker go on; this thread drains it.
    const int fd = ::open(journalPath().c_str(), O_RDWR | O_NONBLOCK);
    // Opening a FIFO for both reading and writing does not wait for the other side on Linux. As
    // this descriptor is a writer too, read gives no end of file when the worker closes its end,
    // and O_NONBLOCK keeps an empty FIFO from blocking.
    ASSERT_GE(fd, 0);
    std::atomic<bool> stopped{false};
    std::string received;
    // Draining needs a thread of its own: suspendThread waits for the worker, and the worker
    // blocks whenever the FIFO is full.
    std::thread reader([&] {
        char buffer[65536];
        for (;;) {
            pollfd pfd{fd, POLLIN, 0};
            // The 50 ms limit lets the loop come round and look at stopped even when nothing
            // arrives.
            const bool readable = ::poll(&pfd, 1, 50) > 0;
            const ssize_t n = readable ? ::read(fd, buffer, sizeof buffer) : 0;
            if (n > 0) received.append(buffer, static_cast<size_t>(n));
            // Ends only when the stop is done and a round brought nothing, so bytes still in the
            // FIFO when stopped is set are read as well.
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

// Whatever bytes a text holds, its line is one valid UTF-8 JSON object: ill-formed
// parts become U+FFFD, control characters and NUL are escaped.
struct TextCase {
    const char* name;
    // A string and not a char pointer, so that a text can hold a NUL; such a case gives its
    // length, as in std::string("a\0b", 3).
    std::string text;
    std::string decoded;  // the value read back from the line
};

// gtest prints a parameter in its messages; the name says which case failed.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class AlmApiJournalTextTest : public AlmApiJournalTest,
                              public ::testing::WithParamInterface<TextCase> {};

TEST_P(AlmApiJournalTextTest, EveryLineIsValidUtf8Json) {
    qor_service::CAlmApiForApp client(1, 0);
    ASSERT_TRUE(client.resumeThread());
    qor_idlfile::SAppAddAlm alarm = conflictAlarm(1, GetParam().text);
    // The same text goes in twice, as a keyword's value and as the tag of a second record, because
    // both places have to be encoded. That makes two lines.
    alarm.add_alm_info()->set_key_id_tag(GetParam().text);
    ASSERT_TRUE(client.addAlarm(alarm));
    ASSERT_TRUE(client.suspendThread(true));

    const std::vector<std::string> lines = journalLines();
    ASSERT_EQ(2u, lines.size()) << "no text may cut or split a line";
    rapidjson::Document first;
    // Without this flag RapidJSON does not check the encoding and would let ill-formed UTF-8 pass.
    first.Parse<rapidjson::kParseValidateEncodingFlag>(lines[0].c_str());
    ASSERT_FALSE(first.HasParseError()) << lines[0];
    EXPECT_EQ(GetParam().decoded, platformtests::stringOf(first["keywords"][0], "value"));
    rapidjson::Document second;
    second.Parse<rapidjson::kParseValidateEncodingFlag>(lines[1].c_str());
    ASSERT_FALSE(second.HasParseError()) << lines[1];
    EXPECT_EQ(GetParam().decoded, platformtests::stringOf(second, "keyIdTag"));
}

const std::string kFffd = "\xEF\xBF\xBD";

// The number of replacements follows the ill-formed parts. E5 86 begins a three-byte character
// that the dot breaks off, so the two bytes become one U+FFFD. ED cannot be followed by A0, so in
// the surrogate no two bytes belong together and each of the three becomes its own.
INSTANTIATE_TEST_SUITE_P(
    Texts, AlmApiJournalTextTest,
    ::testing::Values(TextCase{"Utf8", kConflictText, kConflictText},
                      TextCase{"Newline", "a\nb", "a\nb"},
                      TextCase{"NulDoesNotCutTheRecord", std::string("a\0b", 3),
                               std::string("a\0b", 3)},
                      TextCase{"ControlsAndDel", "\x01\x1b[31m\x7f", "\x01\x1b[31m\x7f"},
                      TextCase{"Latin1Byte", "caf\xE9.txt", "caf" + kFffd + ".txt"},
                      TextCase{"TruncatedSequence", "\xE5\x86.txt", kFffd + ".txt"},
                      TextCase{"Surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd}),
    [](const ::testing::TestParamInfo<TextCase>& param) { return param.param.name; });

// The alarm directory replaced by a file: nobody, root included, can write the
// journal until the directory is back.
class AlmApiJournalUnwritableTest : public AlmApiJournalTest {
protected:
    std::string alarmDir() const { return m_root.dataDir() + "/alarm"; }
    // With a plain file in the directory's place, nothing can be created below it.
    void breakJournal() const {
        std::filesystem::remove_all(alarmDir());
        m_root.writeFile("data/alarm", "");
    }
    // The directory comes back empty, so every line found later was written after the mending.
    void mendJournal() const {
        std::filesystem::remove(alarmDir());
        std::filesystem::create_directory(alarmDir());
    }
    int logged(log4cplus::LogLevel level, const std::string& part) const {
        int count = 0;
        for (const std::string& message : m_log.messages(level)) {
            count += message.find(part) != std::string::npos ? 1 : 0;
        }
        return count;
    }
};

TEST_F(AlmApiJournalUnwritableTest, AcceptedAlarmWaitsAndIsWrittenOnceWithItsTimeStamp) {
    qor_service::CAlmApiForApp client(1, 0);
    ASSERT_TRUE(client.resumeThread());
    breakJournal();
    qor_idlfile::SAppAddAlm alarm = conflictAlarm(1765938000123);
    ASSERT_TRUE(client.addAlarm(alarm));
    // Waiting for the logged error makes sure that the worker has tried and failed before the
    // journal is mended.
    ASSERT_TRUE(eventually([&] { return logged(log4cplus::ERROR_LOG_LEVEL, "alarms.jsonl") > 0; },
                           milliseconds(5000)));
    // Long enough for the worker to fail again twice; a retry must not log again.
    std::this_thread::sleep_for(milliseconds(2500));
    mendJournal();
    ASSERT_TRUE(eventually([&] { return journalLines().size() == 1; }, milliseconds(5000)));
    ASSERT_TRUE(client.suspendThread(true));

    const std::vector<std::string> lines = journalLines();
    ASSERT_EQ(1u, lines.size()) << "written once, however often it was tried";
    // The stamp is the one the alarm was given, not the time of the late write.
    EXPECT_NE(std::string::npos, lines[0].find("\"timeStamp\":1765938000123,")) << lines[0];
    EXPECT_EQ(1, logged(log4cplus::ERROR_LOG_LEVEL, "alarms.jsonl")) << "one failure, one log";
    EXPECT_EQ(1, logged(log4cplus::INFO_LOG_LEVEL, "written again"));
}

TEST_F(AlmApiJournalUnwritableTest, StopGivesUpWithinItsBoundAndSaysWhatIsLeft) {
    qor_service::CAlmApiForApp client(1, 0);
    ASSERT_TRUE(client.resumeThread());
    breakJournal();
    qor_idlfile::SAppAddAlm alarm = conflictAlarm(1);
    ASSERT_TRUE(client.addAlarm(alarm));
    const auto started = std::chrono::steady_clock::now();
    // The stop answers true even though an alarm is left over; that is told only by the log.
    ASSERT_TRUE(client.suspendThread(true));
    const auto tookMs =
        std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started)
            .count();
    std::cout << "a stop with an unwritable journal returned after " << tookMs << " ms\n";
    // The two limits enclose the time a stop goes on trying: returning at once would give up too
    // early, and waiting for the disk could last forever.
    EXPECT_GE(tookMs, 4000) << "a stop keeps trying for a while";
    EXPECT_LT(tookMs, 8000) << "a stop must not hang on an unwritable disk";
    EXPECT_EQ(1, logged(log4cplus::ERROR_LOG_LEVEL, "stopped with 1 alarms not written"));
    EXPECT_EQ(1, logged(log4cplus::ERROR_LOG_LEVEL, "\"status\":1061,\"timeStamp\":1,"))
        << "the record itself is logged, so that the alarm is not lost with the queue";
}

}  // namespace
