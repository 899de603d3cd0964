/*
 * Runs parseSyncthingTimeMs over a table of texts and compares each result with milliseconds since
 * the Unix epoch, or with nullopt where the text must be refused.
 */
#include "status/SyncthingTime.h"

#include <gtest/gtest.h>

namespace {

struct STimeCase {
    const char* text;
    // Refusal is an empty optional and not 0, because 0 is the valid result for the epoch itself.
    std::optional<int64_t> ms;
};

// 2025-12-17T08:40:00Z is 1765960800 s after the epoch.
const STimeCase kTimeCases[] = {
    {"2025-12-17T08:40:00Z", 1765960800000},
    {"2025-12-17T08:40:00.123456789Z", 1765960800123},
    {"2025-12-17T09:40:00.5+01:00", 1765960800500},
    {"2025-12-17T03:10:00-05:30", 1765960800000},
    {"1970-01-01T00:00:00Z", 0},
    {"0001-01-01T00:00:00Z", -62135596800000},
    {"", std::nullopt},
    {"2025-12-17 08:40:00Z", std::nullopt},
    {"2025-12-17T08:40:00", std::nullopt},
    {"2025-12-17T08:40:00+0100", std::nullopt},
    {"2025-12-17T08:40:00Zjunk", std::nullopt},
};

TEST(SyncthingTimeTest, ParsesRfc3339AndRejectsTheRest) {
    for (const STimeCase& c : kTimeCases) {
        EXPECT_EQ(parseSyncthingTimeMs(c.text), c.ms) << c.text;
    }
}

}  // namespace
