// Conflicting files named in Syncthing's LocalIndexUpdated events, and the alarms
// they raise.
#include "MngThreadTestSupport.h"
#include "tests/testutils/FakeHttpServer.h"

#include <chrono>
#include <set>

namespace syncthing_test {
namespace {

using syncthing_test::operator<<;

using testutils::FakeHttpServer;
using testutils::FakeResponse;
using testutils::RecordedRequest;

// Nothing is escaped, so callers must pass text free of quotes and backslashes or the JSON around
// it breaks.
std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// The globalID is kept 100 above the id, so a cursor taken from the wrong field shows: event 7
// carries globalID 107, and the tests expect 7.
std::string eventJson(int64_t id, const std::string& folder,
                      const std::vector<std::string>& names) {
    std::string filenames;
    // The comma goes in only once filenames holds something, which works because a quoted name is
    // never empty text. An empty list of names gives "filenames":[].
    for (const std::string& name : names)
        filenames += (filenames.empty() ? "" : ",") + quoted(name);
    return "{\"id\":" + std::to_string(id) + ",\"globalID\":" + std::to_string(id + 100) +
           ",\"type\":\"LocalIndexUpdated\",\"time\":\"2025-01-02T03:04:05.123456789Z\","
           "\"data\":{\"folder\":" +
           quoted(folder) + ",\"items\":" + std::to_string(names.size()) + ",\"filenames\":[" +
           filenames + "],\"sequence\":9,\"version\":9}}";
}

// Joins whole events into the array that a poll returns; no events give "[]".
std::string eventsJson(const std::vector<std::string>& events) {
    std::string json;
    for (const std::string& event : events) json += (json.empty() ? "" : ",") + event;
    return "[" + json + "]";
}

// Folder and name are joined with a slash, and nothing separates the node's part from the folder:
// folder F and name a.conflict end the text in "(Control room A)F/a.conflict".
std::string alarmText(const std::string& folder, const std::string& name) {
    return "冲突 node1(Control room A)" + folder + "/" + name;
}

// Wall-clock time since the epoch, because it is compared with an alarm's time_stamp; a steady
// clock counts from an unrelated origin.
int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A started manager whose Syncthing answers every event poll with `answer()`.
class ConflictAlarmTest : public MngThreadTest {
protected:
    // The handler is set in the body, when m_answerMutex and m_answer, declared after m_server,
    // already exist. It copies m_answer at each request, so answer() changes what later polls get
    // without a new handler.
    ConflictAlarmTest() : m_server(m_nRestPort) {
        m_server.setHandler([this](const RecordedRequest&) {
            std::lock_guard<std::mutex> lock(m_answerMutex);
            return m_answer;
        });
    }

    // The log is emptied after the start so that tests which count records see only what their own
    // polls write.
    void SetUp() override {
        m_thread = startedThread();
        m_log.clear();
    }

    // The answer stays in force for every later poll until the next call. Leaving out the status
    // puts it back to 200, even after a call that set another.
    void answer(const std::string& body, int status = 200) {
        std::lock_guard<std::mutex> lock(m_answerMutex);
        m_answer.status = status;
        m_answer.body = body;
    }

    // Texts come in the order the alarms were raised. An alarm without keywords makes at(0) throw,
    // which fails the test instead of reading past the end.
    std::vector<std::string> alarmTexts() const {
        std::vector<std::string> texts;
        for (const auto& alarm : fakes::state().alarms)
            texts.push_back(alarm.alm_keywords().at(0).value());
        return texts;
    }

    // The query of the last poll as a set of key=value pairs.
    std::set<std::string> lastQuery() const {
        // Needs at least one recorded request, so poll before calling this.
        const std::string target = m_server.requests().back().target;
        std::set<std::string> pairs;
        size_t start = target.find('?');
        // In "?a=1&b=2" start is 0 and end 4, which gives "a=1"; then start is 4 and no further &
        // is found, so the rest, "b=2", is taken and start becomes npos, ending the loop.
        // Returning a set leaves the order of the parameters open.
        while (start != std::string::npos) {
            const size_t end = target.find('&', start + 1);
            pairs.insert(
                target.substr(start + 1, end == std::string::npos ? end : end - start - 1));
            start = end;
        }
        return pairs;
    }

    FakeHttpServer m_server;
    std::mutex m_answerMutex;
    FakeResponse m_answer;
    // Declared last so that it is destroyed first, while the server it polls and the answer behind
    // that server still exist.
    std::unique_ptr<DrivenMngThread> m_thread;
};

// The query of a manager that has read no event yet: its cursor stands at 0.
const std::set<std::string> kQuerySince0{"events=LocalIndexUpdated", "timeout=0", "since=0"};

// Event 7 holds a conflict and event 8 does not, so one alarm is due, yet the cursor must end on 8
// rather than on the last event that raised something.
TEST_F(ConflictAlarmTest, NewConflictRaisesOneAlarmWithEveryField) {
    const std::string name = "docs/report.sync-conflict-20250102-030405-ABCDEFG.txt";
    answer(eventsJson({eventJson(7, "docs", {name}), eventJson(8, "docs", {"plain.txt"})}));
    // Taken on both sides of the poll, the two times bracket the alarm's time_stamp without fixing
    // an exact value.
    const int64_t before = nowMs();

    m_thread->getEventAndAlarm();

    const int64_t after = nowMs();
    EXPECT_EQ(lastQuery(), kQuerySince0);
    ASSERT_EQ(fakes::state().alarms.size(), 1u);
    const qor_idlfile::SAlmInfoFromApp& alarm = fakes::state().alarms[0];
    EXPECT_EQ(alarm.alm_type(), 5);
    EXPECT_EQ(alarm.status(), 1061);
    EXPECT_GE(alarm.time_stamp(), before);
    EXPECT_LE(alarm.time_stamp(), after);
    EXPECT_EQ(alarm.location_id(), 7);
    EXPECT_EQ(alarm.alm_style(), qor_idlfile::ALM_STYLE_DEFAULT);
    EXPECT_EQ(alarm.key_id_tag(), "node1_fileConflicts");
    ASSERT_EQ(alarm.alm_keywords().size(), 1u);
    EXPECT_EQ(alarm.alm_keywords()[0].id(), 21);
    EXPECT_EQ(alarm.alm_keywords()[0].value(), alarmText("docs", name));
    EXPECT_EQ(
        m_log.messages(log4cplus::INFO_LOG_LEVEL),
        std::vector<std::string>{"发送告警信息成功，告警内容[" + alarmText("docs", name) + "]"});
    EXPECT_EQ(m_thread->eventSince(), 8) << "past every event read";

    // The fake sends the same two events whatever since says; what counts here is that the query
    // now asks from 8.
    m_thread->getEventAndAlarm();
    EXPECT_EQ(lastQuery(),
              (std::set<std::string>{"events=LocalIndexUpdated", "timeout=0", "since=8"}));
}

// The same name in F, G and H makes three alarms. Event 10 repeats F and raises none, but still
// moves the cursor from 9 to 10.
TEST_F(ConflictAlarmTest, SameNameIsAlarmedOncePerFolder) {
    answer(eventsJson({eventJson(3, "F", {"a.conflict"}), eventJson(4, "G", {"a.conflict"})}));
    m_thread->getEventAndAlarm();
    answer(eventsJson({eventJson(9, "H", {"a.conflict"}), eventJson(10, "F", {"a.conflict"})}));
    m_thread->getEventAndAlarm();

    EXPECT_EQ(alarmTexts(),
              (std::vector<std::string>{alarmText("F", "a.conflict"), alarmText("G", "a.conflict"),
                                        alarmText("H", "a.conflict")}));
    EXPECT_EQ(m_thread->eventSince(), 10);
}

// A folder id and a name that join to the same text are still two conflicts.
TEST_F(ConflictAlarmTest, FolderAndNameAreKeptApart) {
    // Both alarms read "a/b/c.conflict" at the end, so their texts cannot tell them apart. A
    // memory keyed by the joined text would hold one entry and raise one alarm, which is why the
    // count is checked.
    answer(eventsJson({eventJson(3, "a/b", {"c.conflict"}), eventJson(4, "a", {"b/c.conflict"})}));
    m_thread->getEventAndAlarm();
    EXPECT_EQ(fakes::state().alarms.size(), 2u);
}

// Syncthing's event ids are 64-bit and only grow while its server runs.
TEST_F(ConflictAlarmTest, EventIdsBeyondThirtyTwoBits) {
    // This is 4294967301; cut to 32 bits it would be 5.
    const int64_t id = (int64_t{1} << 32) + 5;
    answer(eventsJson({eventJson(id, "F", {"a.conflict"})}));
    m_thread->getEventAndAlarm();
    ASSERT_EQ(fakes::state().alarms.size(), 1u);
    EXPECT_EQ(m_thread->eventSince(), id);

    m_thread->getEventAndAlarm();
    EXPECT_EQ(lastQuery(), (std::set<std::string>{"events=LocalIndexUpdated", "timeout=0",
                                                  "since=" + std::to_string(id)}));
    // The one record is the first poll's sent alarm. The second poll repeats a known name and logs
    // nothing, while an id that failed to map would add a "catch exception:" record at this level.
    EXPECT_TRUE(m_log.messages(log4cplus::INFO_LOG_LEVEL).size() == 1u) << "no mapping error";
}

// A server restarted by Syncthing's monitor numbers its events from 1 again, and the
// broadcast tells the peers its new start.
TEST_F(ConflictAlarmTest, RestartedServerIsReadFromItsFirstEvent) {
    std::string startTime = "2026-12-17T08:00:00Z";
    // Replaces the fixture's handler so that status requests get their own body. Only the body of
    // m_answer is copied, so a status given to answer() has no effect in this test. One lock
    // covers both m_answer and startTime.
    m_server.setHandler([&](const RecordedRequest& request) {
        FakeResponse response;
        std::lock_guard<std::mutex> lock(m_answerMutex);
        response.body = request.target == "/rest/system/status"
                            ? "{\"myID\":\"x\",\"startTime\":\"" + startTime + "\"}"
                            : m_answer.body;
        return response;
    });
    ASSERT_TRUE(m_thread->readSyncthingStatus());
    EXPECT_EQ(m_thread->broadcastMsg(), ownBroadcast("", "2026-12-17T08:00:00Z"));
    answer(eventsJson({eventJson(7, "F", {"a.conflict"})}));
    m_thread->getEventAndAlarm();
    ASSERT_EQ(m_thread->eventSince(), 7);

    // Reading the status again with an unchanged startTime must leave the cursor alone, or every
    // status read would fetch old events anew.
    ASSERT_TRUE(m_thread->readSyncthingStatus());
    EXPECT_EQ(m_thread->eventSince(), 7) << "same server";
    {
        std::lock_guard<std::mutex> lock(m_answerMutex);
        startTime = "2026-12-17T09:00:00Z";
    }
    // A different startTime puts the cursor back to 0. Left at 7, it would make Syncthing skip the
    // restarted server's events 1 to 7.
    ASSERT_TRUE(m_thread->readSyncthingStatus());
    EXPECT_EQ(m_thread->eventSince(), 0);
    EXPECT_EQ(m_thread->broadcastMsg(), ownBroadcast("", "2026-12-17T09:00:00Z"));

    // a.conflict was alarmed before the restart and is named again here, yet only b.conflict adds
    // an alarm: the restart resets the cursor but not the remembered names.
    answer(eventsJson({eventJson(2, "F", {"a.conflict", "b.conflict"})}));
    m_thread->getEventAndAlarm();
    EXPECT_EQ(alarmTexts(), (std::vector<std::string>{alarmText("F", "a.conflict"),
                                                      alarmText("F", "b.conflict")}));
}

// One event's file names, and the names it raises alarms for, in order.
struct NamesCase {
    const char* name;
    std::vector<std::string> filenames;
    std::vector<std::string> alarmed;
};

class ConflictNameTest : public ConflictAlarmTest,
                         public ::testing::WithParamInterface<NamesCase> {};

// The match is a case-sensitive substring search over the whole relative path, directories
// included, and the alarms follow the order of the names in the event.
TEST_P(ConflictNameTest, EveryNameHoldingLowerCaseConflictCounts) {
    answer(eventsJson({eventJson(5, "F", GetParam().filenames)}));
    m_thread->getEventAndAlarm();

    std::vector<std::string> expected;
    for (const std::string& name : GetParam().alarmed) expected.push_back(alarmText("F", name));
    EXPECT_EQ(alarmTexts(), expected);
    EXPECT_EQ(m_thread->eventSince(), 5) << "read, with or without a conflict";
    m_thread->getEventAndAlarm();
    EXPECT_EQ(lastQuery(),
              (std::set<std::string>{"events=LocalIndexUpdated", "timeout=0", "since=5"}));
}

// In the two-conflict case y comes before x, so sorting the names would fail it. The last case
// repeats a name inside a single event, where the other tests repeat it across polls.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConflictNameTest,
    ::testing::Values(
        NamesCase{"NoConflict", {"a.txt", "b/c.txt"}, {}},
        NamesCase{"CapitalCOnly", {"Conflict.txt", "CONFLICT"}, {}},
        NamesCase{"InsideALongerWord", {"a.txt", "nonconflicting.txt"}, {"nonconflicting.txt"}},
        NamesCase{"InADirectoryName", {"conflicts/a.txt"}, {"conflicts/a.txt"}},
        NamesCase{"TwoConflictsBothAlarmedInOrder",
                  {"y.conflict-2", "a.txt", "x.conflict-1"},
                  {"y.conflict-2", "x.conflict-1"}},
        NamesCase{"RepeatedNameOnce", {"x.conflict", "x.conflict"}, {"x.conflict"}}),
    CaseName());

// The second poll brings the same event, and still there is one error record: a name is remembered
// even when its alarm was refused, so that alarm is not sent again.
TEST_F(ConflictAlarmTest, RefusedAlarmIsLoggedAndNotRepeated) {
    fakes::state().alarmAccepts = false;
    answer(eventsJson({eventJson(7, "F", {"a.conflict"})}));

    m_thread->getEventAndAlarm();
    m_thread->getEventAndAlarm();

    EXPECT_EQ(m_log.messages(log4cplus::ERROR_LOG_LEVEL),
              std::vector<std::string>{"发送告警信息失败，告警内容[" +
                                       alarmText("F", "a.conflict") + "]"});
    EXPECT_EQ(m_thread->eventSince(), 7);
}

// The first poll fills the memory with c0 to c9999, and c0 is still known after that. c10000 is
// alarmed as number 10001 and takes the memory over its limit, which empties it, so c0 then raises
// alarm 10002.
TEST_F(ConflictAlarmTest, AlarmedNamesForgottenOnceMoreThanTenThousand) {
    std::vector<std::string> events;
    for (int i = 0; i < 10000; ++i) {
        events.push_back(eventJson(i + 1, "F", {"c" + std::to_string(i) + ".conflict"}));
    }
    answer(eventsJson(events));
    m_thread->getEventAndAlarm();
    ASSERT_EQ(fakes::state().alarms.size(), 10000u);

    answer(eventsJson({eventJson(10001, "F", {"c0.conflict"})}));
    m_thread->getEventAndAlarm();
    EXPECT_EQ(fakes::state().alarms.size(), 10000u) << "10000 names are still remembered";

    answer(eventsJson({eventJson(10002, "F", {"c10000.conflict"})}));
    m_thread->getEventAndAlarm();
    answer(eventsJson({eventJson(10003, "F", {"c0.conflict"})}));
    m_thread->getEventAndAlarm();
    EXPECT_EQ(fakes::state().alarms.size(), 10002u) << "the 10001st name empties the set";
    EXPECT_EQ(alarmTexts().back(), alarmText("F", "c0.conflict"));
}

// The cursor is first moved to 7, since a reset from 0 would prove nothing.
TEST_F(ConflictAlarmTest, SuccessfulStartResetsTheEventCursor) {
    answer(eventsJson({eventJson(7, "F", {"a.conflict"})}));
    m_thread->getEventAndAlarm();
    ASSERT_EQ(m_thread->eventSince(), 7);

    ASSERT_TRUE(m_thread->startSyncthing());
    EXPECT_EQ(m_thread->eventSince(), 0);
}

// Answers that raise nothing: the record they cost ("" for none; a text ending in
// ':' is a prefix) and the cursor after them (unchanged unless events were read).
struct PollCase {
    const char* name;
    int status;
    std::string body;
    // Compared only when record is not empty.
    log4cplus::LogLevel level;
    std::string record;
    // The default equals the cursor of a fresh manager, so cases in which no event is read can
    // leave it out.
    int64_t since = 0;
};

class UnusablePollTest : public ConflictAlarmTest,
                         public ::testing::WithParamInterface<PollCase> {};

TEST_P(UnusablePollTest, RaisesNothing) {
    const PollCase& c = GetParam();
    answer(c.body, c.status);

    m_thread->getEventAndAlarm();

    EXPECT_TRUE(fakes::state().alarms.empty());
    EXPECT_EQ(m_thread->eventSince(), c.since);
    const std::vector<testutils::LogRecord> records = m_log.records();
    // No record is allowed at any level here. Returning early also keeps back() below from being
    // called on an empty string.
    if (c.record.empty()) {
        EXPECT_TRUE(records.empty());
        return;
    }
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, c.level);
    // rfind from position 0 matches only at the start of the message. The size check then demands
    // some text after the prefix, so an exception logged without its reason fails.
    if (c.record.back() == ':') {
        EXPECT_EQ(records[0].message.rfind(c.record, 0), 0u) << records[0].message;
        EXPECT_GT(records[0].message.size(), c.record.size());
    } else {
        EXPECT_EQ(records[0].message, c.record);
    }
}

const log4cplus::LogLevel kInfo = log4cplus::INFO_LOG_LEVEL;
const log4cplus::LogLevel kError = log4cplus::ERROR_LOG_LEVEL;

// ServerError carries a valid empty list, so the status alone must cause its record. In NullPieces
// events 1 to 4 lack data or names but still move the cursor to 4; the last one names a conflict
// but has no id, and it neither raises an alarm nor moves the cursor.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnusablePollTest,
    ::testing::Values(
        PollCase{"ServerError", 500, "[]", kError, "cannot get events of syncthing! code:[500]"},
        PollCase{"NotJson", 200, "<html>", kInfo, "catch exception:"},
        PollCase{"ObjectNotArray", 200, eventJson(1, "F", {"a.conflict"}), kInfo,
                 "catch exception:"},
        PollCase{"NullList", 200, "null", kInfo, ""},
        PollCase{"NullPieces", 200,
                 "[{\"id\":1},{\"id\":2,\"data\":null},{\"id\":3,\"data\":{\"folder\":\"F\"}},"
                 "{\"id\":4,\"data\":{\"folder\":\"F\",\"filenames\":null}},"
                 "{\"data\":{\"folder\":\"F\",\"filenames\":[\"a.conflict\"]}}]",
                 kInfo, "", 4}),
    CaseName());

// With the server stopped the poll must not let the exception out. The last check counts records
// of all levels, so an additional error record would fail it too.
TEST_F(ConflictAlarmTest, UnreachableSyncthingCostsOneRecord) {
    m_server.stop();
    m_thread->getEventAndAlarm();

    const std::vector<std::string> records = m_log.messages(log4cplus::INFO_LOG_LEVEL);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].rfind("catch exception:", 0), 0u) << records[0];
    EXPECT_EQ(m_log.records().size(), 1u);
}

}  // namespace
}  // namespace syncthing_test
