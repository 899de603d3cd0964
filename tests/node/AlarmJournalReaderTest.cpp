/*
 * Writes small journals of JSON lines and checks the alarm state that readAlarmJournal builds from
 * them. A test puts its journal below a temporary root with write(), then calls read(), which
 * fills the fixture's m_alarms and m_strError, and the checks look at those. Time is an argument
 * of the reader, so records are dated by their age before one fixed moment and the results do not
 * depend on the clock. Besides raising, clearing and counting, the tests pin what a damaged, a
 * missing and an unreadable journal give.
 */
#include "node/AlarmJournalReader.h"

#include "tests/testutils/TempRoot.h"

#include <gtest/gtest.h>

namespace {

constexpr int64_t kNowMs = 1765960800000;
constexpr int64_t kHourMs = 3600 * 1000;

// A greater ageMs means an older record. The tag goes in without JSON escaping, so it must hold no
// quote or backslash. The closing newline matters, because records are joined by plain
// concatenation and the journal is read line by line.
std::string record(int status, int style, const std::string& tag, int64_t ageMs) {
    return "{\"domainId\":1,\"almType\":5,\"status\":" + std::to_string(status) +
           ",\"timeStamp\":" + std::to_string(kNowMs - ageMs) +
           ",\"locationId\":7,\"almStyle\":" + std::to_string(style) + ",\"keyIdTag\":\"" + tag +
           "\",\"keywords\":[{\"id\":21,\"value\":\"about " + tag + "\"}]}\n";
}

class AlarmJournalReaderTest : public testing::Test {
protected:
    bool read() {
        return readAlarmJournal(m_root.dataDir() + "/alarms.jsonl", kNowMs, m_alarms, m_strError);
    }
    // Must name the same file as read(). A test that loops over journals needs each write to
    // replace the one before.
    void write(const std::string& text) { m_root.writeFile("data/alarms.jsonl", text); }

    testutils::TempRoot m_root;
    CAlarmStateDTO m_alarms;
    std::string m_strError;
};

TEST_F(AlarmJournalReaderTest, RaisedHealthAlarmsAreThoseNotClearedSince) {
    // A clear ends the raise with the same tag. The docs error is raised at 5 h, cleared at 2 h
    // and raised again at 1 h, so it stays with the later time; syncthingDown is raised at 4 h and
    // cleared at 2 h, so it goes; recipes, raised at 3 h, has no clear.
    write(record(1063, 0, "node1_folderError_docs", 5 * kHourMs) +
          record(1062, 0, "node1_syncthingDown", 4 * kHourMs) +
          record(1063, 0, "node1_folderError_recipes", 3 * kHourMs) +
          record(1062, 1, "node1_syncthingDown", 2 * kHourMs) +
          record(1063, 1, "node1_folderError_docs", 2 * kHourMs) +
          record(1063, 0, "node1_folderError_docs", kHourMs));
    ASSERT_TRUE(read()) << m_strError;
    ASSERT_EQ(m_alarms.raised.size(), 2u);
    EXPECT_EQ(m_alarms.raised[0].keyIdTag, "node1_folderError_recipes") << "oldest first";
    EXPECT_EQ(m_alarms.raised[1].keyIdTag, "node1_folderError_docs") << "raised again";
    EXPECT_EQ(m_alarms.raised[1].timeStamp, kNowMs - kHourMs);
    EXPECT_EQ(m_alarms.raised[1].text, "about node1_folderError_docs");
}

TEST_F(AlarmJournalReaderTest, ConflictsCountOnlyInTheLastDayAndAreNeverRaisedAlarms) {
    // Of the ages 25 h, 23 h and 0, only the last two lie within 24 hours, hence a count of 2.
    write(record(1061, 0, "node1_fileConflicts", 25 * kHourMs) +
          record(1061, 0, "node1_fileConflicts", 23 * kHourMs) +
          record(1061, 0, "node1_fileConflicts", 0));
    ASSERT_TRUE(read()) << m_strError;
    EXPECT_EQ(m_alarms.conflictsLast24h, 2);
    EXPECT_TRUE(m_alarms.raised.empty());
}

// Each code 1061 to 1068 has a count, 0 included; a clear ends its raise, and 1065,
// which is never cleared, counts for a day.
TEST_F(AlarmJournalReaderTest, EveryCodeIsCountedRaisedAndNotCleared) {
    struct {
        const char* name;
        std::string journal;
        const char* counts;  // 1061 to 1068
    } const cases[] = {
        {"none", "", "00000000"},
        {"one of each",
         record(1061, 0, "node1_fileConflicts", kHourMs) +
             record(1062, 0, "node1_syncthingDown", kHourMs) +
             record(1063, 0, "node1_folderError_docs", kHourMs) +
             record(1064, 0, "node1_peerUnreachable_node2", kHourMs) +
             record(1065, 0, "node1_syncthingIdentityReset", kHourMs) +
             record(1066, 0, "node1_nodeMissing_node3", kHourMs) +
             record(1067, 0, "node1_massDeletion_docs", kHourMs) +
             record(1068, 0, "node1_folderLost_docs", kHourMs),
         "11111111"},
        {"cleared, raised again, several of one code",
         record(1066, 0, "node1_nodeMissing_node3", 3 * kHourMs) +
             record(1066, 0, "node1_nodeMissing_node4", 3 * kHourMs) +
             record(1066, 1, "node1_nodeMissing_node3", 2 * kHourMs) +
             record(1061, 0, "node1_fileConflicts", 2 * kHourMs) +
             record(1061, 0, "node1_fileConflicts", kHourMs) +
             record(1061, 1, "node1_fileConflicts", 0) +
             record(1068, 0, "node1_folderLost_docs", kHourMs) +
             record(1068, 0, "node1_folderLost_recipes", kHourMs),
         "00000102"},
        {"an identity reset of yesterday",
         record(1065, 0, "node1_syncthingIdentityReset", 25 * kHourMs), "00000000"},
        {"other codes are not counted", record(1060, 0, "x", 0) + record(1069, 0, "y", 0),
         "00000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.journal);
        ASSERT_TRUE(read()) << m_strError;
        std::map<std::string, int64_t> expected;
        for (int code = 1061; code <= 1068; ++code) {
            // One digit per code limits a case to nine raises of a code. In "00000102" index 5 is
            // 1066, with one of two missing nodes cleared, and index 7 is 1068, with two folders
            // lost.
            expected[std::to_string(code)] = c.counts[code - 1061] - '0';
        }
        // Comparing whole maps also fails on a missing zero entry or an entry for a code outside
        // the range.
        EXPECT_EQ(expected, m_alarms.raisedByCode);
    }
}

TEST_F(AlarmJournalReaderTest, LinesThatAreNotRecordsAreCountedAndSkipped) {
    write(record(1062, 0, "node1_syncthingDown", kHourMs) + "not json\n" +
          "{\"status\":1062,\"almStyle\":1}\n" +  // no key tag: cannot clear anything
          "{\"status\":1062,\"timeStamp\":\"x\"}\n" + record(1061, 0, "node1_fileConflicts", 0) +
          "{\"status\":1061,\"timeSt");  // cut short while being written
    ASSERT_TRUE(read()) << m_strError;
    EXPECT_EQ(m_alarms.unreadableLines, 4);
    EXPECT_EQ(m_alarms.raised.size(), 1u);
    EXPECT_EQ(m_alarms.conflictsLast24h, 1);
}

TEST_F(AlarmJournalReaderTest, MissingJournalHoldsNoAlarm) {
    // Nothing has been written, so the file does not exist; that reads as success with an empty
    // state, unlike a journal that is there but cannot be read.
    ASSERT_TRUE(read()) << m_strError;
    EXPECT_TRUE(m_alarms.raised.empty());
    EXPECT_EQ(m_alarms.conflictsLast24h, 0);
}

TEST_F(AlarmJournalReaderTest, UnreadableJournalIsAnError) {
    m_root.writeFile("data/alarms.jsonl/x", "");  // a directory where the journal belongs
    EXPECT_FALSE(read());
    EXPECT_NE(m_strError.find("alarms.jsonl"), std::string::npos) << m_strError;
}

}  // namespace
