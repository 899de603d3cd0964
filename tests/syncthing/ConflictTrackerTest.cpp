// Conflicting files from Syncthing's events: one alarm each, per folder, and the event
// cursor that moves past every event read.
#include "syncthing/alarms/ConflictTracker.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

const std::string kConflict = "plan.sync-conflict-20261217-101010-DFAC2RW.txt";

LocalIndexUpdatedEvent event(int64_t id, const std::string& folder,
                             std::vector<std::string> names) {
    LocalIndexUpdatedEvent e;
    e.id = id;
    e.data = LocalIndexUpdatedData();
    e.data->folder = folder;
    e.data->filenames = std::move(names);
    return e;
}

class ConflictTrackerTest : public ::testing::Test {
protected:
    std::vector<std::string> m_raised;
    CConflictTracker m_tracker{[this](const std::string& folder, const std::string& name) {
        m_raised.push_back(folder + "/" + name);
    }};
};

TEST_F(ConflictTrackerTest, EachConflictIsAlarmedOncePerFolder) {
    m_tracker.take({event(3, "A", {"plain.txt", kConflict}), event(4, "B", {kConflict})});
    m_tracker.take({event(5, "A", {kConflict})});
    EXPECT_EQ(m_raised, (std::vector<std::string>{"A/" + kConflict, "B/" + kConflict}));
}

TEST_F(ConflictTrackerTest, TheCursorMovesPastEveryEventRead) {
    m_tracker.take({event(3, "A", {kConflict}), event(4, "A", {"plain.txt"})});
    EXPECT_EQ(m_tracker.eventSince(), 4);
    m_tracker.take({event(7, "A", {kConflict})});
    EXPECT_EQ(m_tracker.eventSince(), 7) << "already alarmed, read all the same";
    m_tracker.take({});
    EXPECT_EQ(m_tracker.eventSince(), 7) << "an empty answer";
    EXPECT_EQ(m_raised.size(), 1u);
}

// Polls as the service makes them, against a buffer that grows between polls the way
// Syncthing's does: each event is handed over once and each conflict alarmed once,
// however many events without a conflict come between.
TEST_F(ConflictTrackerTest, EveryEventIsReadOnce) {
    std::vector<LocalIndexUpdatedEvent> buffer;
    std::map<int64_t, int> reads;
    std::vector<std::string> expected{"A/" + kConflict};
    int64_t nextId = 1;
    for (int poll = 0; poll < 6; ++poll) {
        buffer.push_back(event(nextId++, "A", {kConflict}));  // the same conflict again
        buffer.push_back(event(nextId++, "A", {"plain" + std::to_string(poll)}));
        const std::string conflict = "c" + std::to_string(poll) + ".sync-conflict";
        buffer.push_back(event(nextId++, "A", {conflict}));
        expected.push_back("A/" + conflict);
        std::vector<LocalIndexUpdatedEvent> answer;
        for (const LocalIndexUpdatedEvent& e : buffer) {
            if (*e.id > m_tracker.eventSince()) answer.push_back(e);
        }
        for (const LocalIndexUpdatedEvent& e : answer) ++reads[*e.id];
        m_tracker.take(answer);
    }
    ASSERT_EQ(reads.size(), buffer.size());
    for (const auto& read : reads) EXPECT_EQ(read.second, 1) << "event " << read.first;
    EXPECT_EQ(m_raised, expected);
}

// A restarted Syncthing numbers its events from 1 again; what was alarmed stays alarmed.
TEST_F(ConflictTrackerTest, ReadingFromTheStartKeepsTheAlarmedSet) {
    m_tracker.take({event(9, "A", {kConflict})});
    m_tracker.readFromStart();
    EXPECT_EQ(m_tracker.eventSince(), 0);
    m_tracker.take({event(1, "A", {kConflict}), event(2, "A", {"other.sync-conflict-x"})});
    EXPECT_EQ(m_raised, (std::vector<std::string>{"A/" + kConflict, "A/other.sync-conflict-x"}));
    EXPECT_EQ(m_tracker.eventSince(), 2);
}

TEST_F(ConflictTrackerTest, EventsWithoutIdOrNamesRaiseNothing) {
    LocalIndexUpdatedEvent noId = event(1, "A", {kConflict});
    noId.id.reset();
    LocalIndexUpdatedEvent noData;
    noData.id = 2;
    LocalIndexUpdatedEvent noNames = event(3, "A", {});
    noNames.data->filenames.reset();
    m_tracker.take({noId, noData, noNames});
    EXPECT_TRUE(m_raised.empty());
    EXPECT_EQ(m_tracker.eventSince(), 3) << "read, though they name nothing";
}

// Past the limit the set starts over, so a very long run cannot exhaust memory.
TEST_F(ConflictTrackerTest, TheAlarmedSetStartsOverPastItsLimit) {
    std::vector<std::string> names;
    for (int n = 0; n <= CConflictTracker::kMaxAlarmedConflicts; ++n) {
        names.push_back("f" + std::to_string(n) + ".sync-conflict");
    }
    m_tracker.take({event(1, "A", names)});
    m_tracker.take({event(2, "A", {names.front()})});
    EXPECT_EQ(m_raised.size(), names.size() + 1);
}

}  // namespace
