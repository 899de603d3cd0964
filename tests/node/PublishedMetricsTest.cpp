// The counters and peers the service keeps for monitoring: carried across a restart,
// written when changed and at most once a period, peers forgotten after a day; the
// commands' counters made at the start and read with the service's.
#include "node/CounterFile.h"
#include "node/NodeLayout.h"
#include "node/PublishedMetrics.h"

#include "tests/testutils/LogCapture.h"
#include "tests/testutils/TempRoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace {

using std::chrono::seconds;
using Clock = CPublishedMetrics::Clock;

// Each cycle gets two times: a Clock point and this millisecond count. The count is what the file
// shows as writtenMs and what peers are aged by, so the tests can move hours ahead without
// waiting.
constexpr std::int64_t kNowMs = 1765960800000;
constexpr std::int64_t kHourMs = 3600 * 1000;
const std::string kNode2Id = "NODE2BB-AAAAAAA-AAAAAAA-AAAAAAA-AAAAAAA-AAAAAAA-AAAAAAA-AAAAAAA";

class PublishedMetricsTest : public ::testing::Test {
protected:
    // Reads the file anew on each call, so a test sees what the last cycle left on disk and not
    // the state in memory.
    std::optional<CPublishedMetricsDTO> file() const {
        return readPublishedMetrics(CNodeLayout(m_root.dataDir()).metrics());
    }
    // Gives -1 when there is no file or no counters in it, and 0 when only the name is absent. An
    // expected 0 therefore also proves that a file was written.
    std::int64_t counter(const char* name) const {
        const auto written = file();
        if (!written || !written->counters) return -1;
        const auto found = written->counters->find(name);
        return found == written->counters->end() ? 0 : found->second;
    }

    testutils::TempRoot m_root;
    testutils::LogCapture m_log;
    Clock::time_point m_t0 = Clock::now();
};

TEST_F(PublishedMetricsTest, CountersGoOnAcrossARestartOfTheService) {
    m_root.writeFile("data/run/.keep", "");
    {
        // The block ends the first instance before the second one is built, as a restart would;
        // only the file carries the count over.
        CPublishedMetrics metrics(m_root.dataDir());
        metrics.count(published_counter::kPushes);
        metrics.count(published_counter::kPushes, 2);
        metrics.count(published_counter::kConflictsSeen, 0);   // nothing to count
        metrics.count(published_counter::kBusReconnects, -3);  // never backwards
        metrics.onCycle(m_t0, kNowMs);
    }
    // 1 from the call without an amount and 2 from the next make 3. The -3 leaves the other
    // counter at 0.
    EXPECT_EQ(3, counter(published_counter::kPushes));
    EXPECT_EQ(0, counter(published_counter::kBusReconnects));

    CPublishedMetrics again(m_root.dataDir());
    again.count(published_counter::kPushes);
    // The same times as before the restart: a new instance writes on its first cycle and does not
    // wait out the period of the one before it. 3 from the file and 1 new make 4.
    again.onCycle(m_t0, kNowMs);
    EXPECT_EQ(4, counter(published_counter::kPushes)) << "the restart took up the earlier count";
}

TEST_F(PublishedMetricsTest, WrittenAtMostOnceAPeriodAndWhenChanged) {
    m_root.writeFile("data/run/.keep", "");
    CPublishedMetrics metrics(m_root.dataDir());
    metrics.onCycle(m_t0, kNowMs);  // the first cycle writes what there is
    metrics.count(published_counter::kConflictsSeen);
    // One second after the first write the change is held back, not dropped: the cycle at 5 s
    // writes it without another count.
    metrics.onCycle(m_t0 + seconds(1), kNowMs + 1000);
    EXPECT_EQ(0, counter(published_counter::kConflictsSeen)) << "within the period";
    metrics.onCycle(m_t0 + seconds(5), kNowMs + 5000);
    EXPECT_EQ(1, counter(published_counter::kConflictsSeen));
    const std::int64_t written = *file()->writtenMs;
    metrics.onCycle(m_t0 + seconds(30), kNowMs + 30000);
    EXPECT_EQ(written, *file()->writtenMs) << "nothing changed";
    // The last write was at 5 s, so this cycle comes 61 s after it; the one at 30 s came after 25
    // s and left the file as it was.
    metrics.onCycle(m_t0 + seconds(66), kNowMs + 66000);
    EXPECT_EQ(kNowMs + 66000, *file()->writtenMs) << "refreshed after a minute all the same";
}

TEST_F(PublishedMetricsTest, PeersAreKeptWithTheirDeviceForADay) {
    m_root.writeFile("data/run/.keep", "");
    CPublishedMetrics metrics(m_root.dataDir());
    metrics.heard("node2", kNode2Id, kNowMs);
    metrics.heard("node3", "NODE3CC-X", kNowMs - 2 * kHourMs);
    metrics.onCycle(m_t0, kNowMs);
    ASSERT_TRUE(file() && file()->knownPeers);
    EXPECT_EQ(2u, file()->knownPeers->size());
    EXPECT_EQ(kNode2Id, file()->knownPeers->at("node2").device);

    // In milliseconds 22.5 hours pass: node2 is then 22.5 hours old and stays, node3, already 2
    // hours old at the start, is 24.5 and goes. The Clock moves only 60 s, so the age cannot come
    // from it.
    metrics.onCycle(m_t0 + seconds(60), kNowMs + 22 * kHourMs + kHourMs / 2);
    EXPECT_EQ(1u, file()->knownPeers->size()) << "node3 unheard for more than a day";
    EXPECT_EQ(1u, file()->knownPeers->count("node2"));
}

TEST_F(PublishedMetricsTest, AFileThatDoesNotReadIsSaidAndStartsFromZero) {
    // JSON cut off in the middle. The count must still work from zero, the next cycle must replace
    // the file, and the log gets exactly one warning.
    m_root.writeFile("data/run/metrics.json", "{\"counters\":");
    CPublishedMetrics metrics(m_root.dataDir());
    metrics.count(published_counter::kPushes);
    metrics.onCycle(m_t0, kNowMs);
    EXPECT_EQ(1, counter(published_counter::kPushes));
    EXPECT_EQ(1u, m_log.messages(log4cplus::WARN_LOG_LEVEL).size());
}

// vantrel-keep and restores count into files of their own, which the service makes
// before Syncthing can run vantrel-keep; the node's metrics carry them with the service's
// counters, also while the service has written none yet.
TEST_F(PublishedMetricsTest, TheCommandsCountersAreMadeAtStartAndReadWithTheService) {
    const CNodeLayout layout(m_root.dataDir());
    EXPECT_FALSE(readNodeMetrics(m_root.dataDir())) << "nothing of the service yet";
    CPublishedMetrics metrics(m_root.dataDir());
    std::string error;
    ASSERT_TRUE(addToCounterFile(layout.keptFilesCount(), 3, error)) << error;
    // No cycle has run yet, so both values come from the commands' files alone. The 0 is a real
    // entry, since at() would throw on a missing one.
    std::optional<CPublishedMetricsDTO> read = readNodeMetrics(m_root.dataDir());
    ASSERT_TRUE(read && read->counters);
    EXPECT_EQ(3, read->counters->at(published_counter::kFilesKept));
    EXPECT_EQ(0, read->counters->at(published_counter::kFilesRestored));

    metrics.count(published_counter::kPushes);
    metrics.onCycle(m_t0, kNowMs);
    // Added after the service's cycle and seen by the next read without another one: the commands'
    // counts are joined in when reading, not when the service writes.
    ASSERT_TRUE(addToCounterFile(layout.restoredFilesCount(), 2, error)) << error;
    read = readNodeMetrics(m_root.dataDir());
    ASSERT_TRUE(read && read->counters);
    EXPECT_EQ(1, read->counters->at(published_counter::kPushes));
    EXPECT_EQ(3, read->counters->at(published_counter::kFilesKept));
    EXPECT_EQ(2, read->counters->at(published_counter::kFilesRestored));
    EXPECT_EQ(0u, file()->counters->count(published_counter::kFilesKept))
        << "the service's own file holds only its own counters";

    // Building the metrics over existing counter files must leave them as they are; making them
    // afresh would lose the 3.
    CPublishedMetrics restarted(m_root.dataDir());
    EXPECT_EQ(3, readCounterFile(layout.keptFilesCount())) << "kept across a restart";
}

}  // namespace
