// What a restore asks Syncthing to scan: the restored files' directories, as few as
// cover them.
#include "ctl/ScanRestored.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

namespace {

struct TargetsCase {
    const char* name;
    std::vector<std::string> paths;
    std::vector<std::string> targets;
};

class ScanTargetsTest : public ::testing::TestWithParam<TargetsCase> {};

TEST_P(ScanTargetsTest, CoverEveryRestoredFile) {
    EXPECT_EQ(scanTargets(GetParam().paths), GetParam().targets);
}

// `count` files in each of `dirs` directories "d<n>/sub".
std::vector<std::string> spread(int dirs, int count) {
    std::vector<std::string> paths;
    for (int d = 0; d < dirs; ++d) {
        for (int f = 0; f < count; ++f) {
            paths.push_back("d" + std::to_string(d) + "/sub/f" + std::to_string(f));
        }
    }
    return paths;
}

// One file in each of `dirs` directories spread over `tops` top-level ones.
std::vector<std::string> nested(int dirs, int tops) {
    std::vector<std::string> paths;
    for (int d = 0; d < dirs; ++d) {
        paths.push_back("t" + std::to_string(d % tops) + "/s" + std::to_string(d) + "/f");
    }
    return paths;
}

std::vector<std::string> names(const std::string& prefix, int count, const std::string& suffix) {
    std::vector<std::string> all;
    for (int n = 0; n < count; ++n) all.push_back(prefix + std::to_string(n) + suffix);
    std::sort(all.begin(), all.end());
    return all;
}

INSTANTIATE_TEST_SUITE_P(
    Restore, ScanTargetsTest,
    ::testing::Values(
        TargetsCase{"FilesAtTheTopAreTheirOwnTargets", {"b.txt", "a.txt"}, {"a.txt", "b.txt"}},
        TargetsCase{"OneDirectoryForItsFiles", {"d/x", "d/y", "d/z"}, {"d"}},
        TargetsCase{"NestedDirectoriesTheOuterOnly", {"a/b/c/x", "a/b/y", "a/bc/z"},
                    {"a/b", "a/bc"}},
        TargetsCase{"ADirectoryAndAFileOfTheSameNameAbove", {"a", "a/b"}, {"a"}},
        // 1,000 files in each of 150 directories: 150 scans of one directory each.
        TargetsCase{"AHundredAndFiftyDirectories", spread(150, 1000),
                    names("d", 150, "/sub")},
        // Too many directories: their top-level ones.
        TargetsCase{"BeyondTheLimitTheTopLevelDirectories", nested(300, 20), names("t", 20, "")},
        TargetsCase{"BeyondTheLimitAtTheTopTooTheWholeFolder", names("f", 300, ".txt"), {}}),
    [](const ::testing::TestParamInfo<TargetsCase>& param) { return param.param.name; });

}  // namespace
