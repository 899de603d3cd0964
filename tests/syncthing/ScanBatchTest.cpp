// How changes become scan requests: a burst is one request once it settles, a change
// alone waits only the settle, a long stream still goes out regularly, and a burst
// larger than Syncthing's own watcher would scan file by file becomes its directories
// or the whole folder, followed by a pause.
#include "syncthing/folders/ScanBatch.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

// Found by argument-dependent lookup, in the namespace of the request.
bool operator==(const CScanBatch::SRequest& a, const CScanBatch::SRequest& b) {
    return a.folder == b.folder && a.paths == b.paths;
}
// An empty path list asks for the whole folder, so it prints as "docs: (whole)", while a single
// path prints as "docs: a.txt". Without this operator a failed expectation would show a request as
// raw bytes.
std::ostream& operator<<(std::ostream& out, const CScanBatch::SRequest& request) {
    out << request.folder << ":";
    for (const std::string& path : request.paths) out << " " << path;
    return out << (request.paths.empty() ? " (whole)" : "");
}

namespace {

using Clock = CScanBatch::Clock;
using std::chrono::milliseconds;
using Request = CScanBatch::SRequest;

// Times count from the start of the case. Changes must be listed in ascending time, because the
// test stops feeding at the first one later than the take.
struct Change {
    int atMs;
    std::string folder;
    std::string path;  // "*": every change lost (the kernel's queue overflowed)
};
// The requests expected at that moment; an empty list means that nothing may be due yet.
struct Take {
    int atMs;
    std::vector<Request> requests;
};
struct BatchCase {
    const char* name;
    std::vector<Change> changes;
    std::vector<Take> takes;
};

class ScanBatchTest : public ::testing::TestWithParam<BatchCase> {};

// Before each take the changes up to its moment are fed in, then takeDue is asked once. Times are
// computed instead of slept, so a limit can be checked to the millisecond. One batch serves all
// takes of a case, so a pause begun by one take still holds at the next.
TEST_P(ScanBatchTest, RequestsAtTheirTime) {
    const Clock::time_point start = Clock::now();
    CScanBatch batch;
    std::size_t next = 0;
    const auto& changes = GetParam().changes;
    for (const Take& take : GetParam().takes) {
        // The bound is inclusive: in the stream case the change at 60 ms goes out with the take at
        // 60 ms.
        for (; next < changes.size() && changes[next].atMs <= take.atMs; ++next) {
            const Change& c = changes[next];
            if (c.path == "*") {
                batch.changedAll(c.folder, start + milliseconds(c.atMs));
            } else {
                batch.changed(c.folder, c.path, start + milliseconds(c.atMs));
            }
        }
        EXPECT_EQ(batch.takeDue(start + milliseconds(take.atMs)), take.requests)
            << "at " << take.atMs << " ms";
    }
}

// All changes share one moment and the folder "docs". An empty dir puts the files in the folder's
// root, as "f0" and not "/f0".
std::vector<Change> manyFiles(int count, const std::string& dir, int atMs) {
    std::vector<Change> changes;
    const std::string prefix = dir.empty() ? "f" : dir + "/f";
    for (int n = 0; n < count; ++n) changes.push_back({atMs, "docs", prefix + std::to_string(n)});
    return changes;
}

std::vector<Change> concat(std::vector<Change> a, const std::vector<Change>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A folder settles after 20 ms without a change: with the last change at 10 ms, nothing is due at
// 24 and both folders are at 30. Changes 15 ms apart never settle, so the first five go out at 60,
// and the one at 75 follows at 95. After a scan of a whole directory at 30, changes made at 100
// wait until 1030, a pause of 1000 ms; the next change, at 1100, again waits only 20.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScanBatchTest,
    ::testing::Values(
        BatchCase{"NothingChangedNothingAsked", {}, {{0, {}}, {100, {}}}},
        BatchCase{"AChangeAloneGoesOnceSettled",
                  {{0, "docs", "a.txt"}},
                  {{19, {}}, {20, {{"docs", {"a.txt"}}}}, {40, {}}}},
        BatchCase{"ABurstIsOneRequestPerFolder",
                  {{0, "docs", "b.txt"}, {5, "docs", "a.txt"}, {5, "docs", "a.txt"},
                   {10, "archive", "x/y.txt"}},
                  {{24, {}}, {30, {{"archive", {"x/y.txt"}}, {"docs", {"a.txt", "b.txt"}}}}}},
        BatchCase{"AStreamGoesOutEverySixtyMilliseconds",
                  {{0, "docs", "1"}, {15, "docs", "2"}, {30, "docs", "3"}, {45, "docs", "4"},
                   {60, "docs", "5"}, {75, "docs", "6"}},
                  {{59, {}}, {60, {{"docs", {"1", "2", "3", "4", "5"}}}}, {95, {{"docs", {"6"}}}}}},
        BatchCase{"PathsUnderANewDirectoryGoWithIt",
                  {{0, "docs", "new"}, {1, "docs", "new/a"}, {2, "docs", "new/b/c"}},
                  {{30, {{"docs", {"new"}}}}}},
        BatchCase{"ADirectoryOfManyChangesIsScannedWholeAndThenThePausesFollow",
                  concat(concat(manyFiles(129, "burst", 0), {{10, "docs", "other.txt"}}),
                         concat(manyFiles(3, "burst2", 100), {{1100, "docs", "late.txt"}})),
                  {{30, {{"docs", {"burst", "other.txt"}}}},
                   {200, {}},
                   {1029, {}},
                   {1030, {{"docs", {"burst2/f0", "burst2/f1", "burst2/f2"}}}},
                   {1120, {{"docs", {"late.txt"}}}}}},
        BatchCase{"ManyDirectoriesAreTheWholeFolder",
                  [] {
                      // One file in each of 513 directories, d0/f to d512/f: no directory has many
                      // changes of its own, so it is the number of separate paths that turns the
                      // request into the whole folder.
                      std::vector<Change> changes;
                      for (int n = 0; n < 513; ++n)
                          changes.push_back({0, "docs", "d" + std::to_string(n) + "/f"});
                      return changes;
                  }(),
                  {{20, {{"docs", {}}}}}},
        BatchCase{"ALostQueueIsTheWholeFolder",
                  {{0, "docs", "a.txt"}, {1, "docs", "*"}, {2, "docs", "b.txt"}},
                  {{22, {{"docs", {}}}}, {1021, {}}}},
        BatchCase{"AFileOfTheRootAmongManyIsTheWholeFolder",
                  manyFiles(129, "", 0),
                  {{20, {{"docs", {}}}}}}),
    [](const ::testing::TestParamInfo<BatchCase>& c) { return std::string(c.param.name); });

// However long a burst, the batch stays small: 100,000 changes in one directory are
// one path to scan.
TEST(ScanBatchSizeTest, AHundredThousandChangesInOneDirectoryAreOnePath) {
    const Clock::time_point start = Clock::now();
    CScanBatch batch;
    for (int n = 0; n < 100000; ++n) batch.changed("docs", "burst/f" + std::to_string(n), start);
    // The extra parentheses keep the commas of the braced list from splitting the macro's
    // arguments.
    EXPECT_EQ(batch.takeDue(start + milliseconds(20)),
              (std::vector<Request>{{"docs", {"burst"}}}));
}

}  // namespace
