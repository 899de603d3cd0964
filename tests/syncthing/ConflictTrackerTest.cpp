// Conflicting files from Syncthing's events: one alarm each, per folder, and the event
// cursor that moves only past an event that raised one.
#include "syncthing/alarms/ConflictTracker.h"

#include <gtest/gtest.h>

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

TEST_F(ConflictTrackerTest, TheCursorMovesOnlyPastAnEventThatRaisedAnAlarm) {
    m_tracker.take({event(3, "A", {kConflict}), event(4, "A", {"plain.txt"})});
    EXPECT_EQ(m_tracker.eventSince(), 3);
    m_tracker.take({event(7, "A", {kConflict})});
    EXPECT_EQ(m_tracker.eventSince(), 3) << "already alarmed";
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

TEST_F(ConflictTrackerTest, EventsWithoutIdOrNamesAreSkipped) {
    LocalIndexUpdatedEvent noId = event(1, "A", {kConflict});
    noId.id.reset();
    LocalIndexUpdatedEvent noData;
    noData.id = 2;
    LocalIndexUpdatedEvent noNames = event(3, "A", {});
    noNames.data->filenames.reset();
    m_tracker.take({noId, noData, noNames});
    EXPECT_TRUE(m_raised.empty());
    EXPECT_EQ(m_tracker.eventSince(), 0);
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
