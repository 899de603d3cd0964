// Which node replaced each kept version, which versions the PATHs and the time of a
// restore choose, and the listing people read.
#include "ctl/KeptFiles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// gtest's name generator: the case's own name.
template <class Case>
std::string caseName(const testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

CKeptFileDTO keptFile(const std::string& path, std::int64_t size = 10,
                      std::optional<std::string> by = std::nullopt) {
    // The text and the milliseconds give the same instant. The path doubles as the kept name, so
    // tests that need to tell versions of one path apart must set another.
    return CKeptFileDTO{path, "2024-05-01T10:00:00.000Z", 1714557600000, size, std::move(by), path};
}

// Keeps order and duplicates, so comparing the result also checks the order of a selection and
// that nothing is chosen twice.
std::vector<std::string> pathsOf(const std::vector<CKeptFileDTO>& files) {
    std::vector<std::string> paths;
    for (const CKeptFileDTO& file : files) paths.push_back(file.path);
    return paths;
}

// "dir2" and "dirx" share the prefix "dir" but are not below it.
const std::vector<CKeptFileDTO> kKept = {keptFile("a.txt"), keptFile("dir/x"),
                                         keptFile("dir/sub/y"), keptFile("dir2/a"),
                                         keptFile("dirx")};

struct SSelectCase {
    const char* name;
    std::vector<std::string> paths;
    std::vector<std::string> selected;
    // The PATHs that chose nothing, spelled as they were given.
    std::vector<std::string> unmatched;
};

// gtest finds this by argument-dependent lookup and prints the case's name on a failure; without
// it the struct would show as raw bytes.
void PrintTo(const SSelectCase& c, std::ostream* out) { *out << c.name; }

// Selected files are expected in the order of kKept, not of the PATHs. In the last case "dir/x" is
// named twice and also lies below "dir", yet it comes out once, and none of the three PATHs counts
// as unmatched.
const SSelectCase kSelectCases[] = {
    {"NoPathsSelectsAll", {}, {"a.txt", "dir/x", "dir/sub/y", "dir2/a", "dirx"}, {}},
    {"ExactFile", {"a.txt"}, {"a.txt"}, {}},
    {"DirectorySelectsWhatLiesBelow", {"dir"}, {"dir/x", "dir/sub/y"}, {}},
    {"DirectoryWithTrailingSlash", {"dir/"}, {"dir/x", "dir/sub/y"}, {}},
    {"NestedDirectory", {"dir/sub"}, {"dir/sub/y"}, {}},
    {"PrefixOfANameIsNoMatch", {"a.tx", "di"}, {}, {"a.tx", "di"}},
    {"UnmatchedReportedOthersSelected", {"a.txt", "gone/b"}, {"a.txt"}, {"gone/b"}},
    {"FileNamedTwiceSelectedOnce", {"dir/x", "dir", "dir/x"}, {"dir/x", "dir/sub/y"}, {}},
};

class SelectKeptFiles : public testing::TestWithParam<SSelectCase> {};

TEST_P(SelectKeptFiles, ChoosesFilesAndDirectoriesByPath) {
    const SSelectCase& c = GetParam();
    std::vector<std::string> unmatched;
    // Without a time the newest version of each path is chosen; kKept holds each path once, so
    // here the PATHs alone decide.
    const std::vector<CKeptFileDTO> selected = selectKeptFiles(kKept, c.paths, std::nullopt, unmatched);
    EXPECT_EQ(pathsOf(selected), c.selected);
    EXPECT_EQ(unmatched, c.unmatched);
}

INSTANTIATE_TEST_SUITE_P(Paths, SelectKeptFiles, testing::ValuesIn(kSelectCases),
                         caseName<SSelectCase>);

// Versions of a.txt kept at 1, 2 and 3 s (newest first, as listed), and one of dir/b.
CKeptFileDTO version(const std::string& path, std::int64_t keptAtMs) {
    CKeptFileDTO file = keptFile(path);
    // Only the milliseconds change: the keptAt text stays the same for all versions, so a choice
    // by time can't rest on it.
    file.keptAtMs = keptAtMs;
    // Tells versions of one path apart in the expected results, such as "a.txt@2000".
    file.keptAs = path + "@" + std::to_string(keptAtMs);
    return file;
}

// The version of dir/b sits between those of a.txt, so versions of one path aren't always
// neighbours.
const std::vector<CKeptFileDTO> kVersions = {version("a.txt", 3000), version("dir/b", 2500),
                                             version("a.txt", 2000), version("a.txt", 1000)};

struct SVersionCase {
    const char* name;
    std::vector<std::string> paths;
    // Unset asks for the newest version of each path. A set time must equal a version's keptAtMs
    // exactly: 2001 doesn't find the one kept at 2000.
    std::optional<std::int64_t> atMs;
    std::vector<std::string> selectedAs;
    std::vector<std::string> unmatched;
};

void PrintTo(const SVersionCase& c, std::ostream* out) { *out << c.name; }

// A PATH is unmatched when none of its own versions has the time asked for. At 2500 "dir" finds
// dir/b, while "a.txt" is reported although it has versions at 1000, 2000 and 3000.
const SVersionCase kVersionCases[] = {
    {"NewestOfEachPath", {}, std::nullopt, {"a.txt@3000", "dir/b@2500"}, {}},
    {"NewestOfThePathNamed", {"a.txt"}, std::nullopt, {"a.txt@3000"}, {}},
    {"OlderVersionByItsTime", {"a.txt"}, 2000, {"a.txt@2000"}, {}},
    {"OldestVersionByItsTime", {"a.txt"}, 1000, {"a.txt@1000"}, {}},
    {"DirectoryAtATime", {"dir"}, 2500, {"dir/b@2500"}, {}},
    {"NoVersionAtThatTime", {"a.txt"}, 2500, {}, {"a.txt"}},
    {"TimeOfAnotherPathsVersion", {"a.txt", "dir"}, 2500, {"dir/b@2500"}, {"a.txt"}},
    {"AMillisecondOff", {"a.txt"}, 2001, {}, {"a.txt"}},
};

class SelectKeptVersions : public testing::TestWithParam<SVersionCase> {};

TEST_P(SelectKeptVersions, ChoosesTheNewestOrTheOneKeptAtTheTime) {
    const SVersionCase& c = GetParam();
    std::vector<std::string> unmatched;
    std::vector<std::string> selectedAs;
    for (const CKeptFileDTO& file : selectKeptFiles(kVersions, c.paths, c.atMs, unmatched))
        selectedAs.push_back(file.keptAs);
    EXPECT_EQ(selectedAs, c.selectedAs);
    EXPECT_EQ(unmatched, c.unmatched);
}

INSTANTIATE_TEST_SUITE_P(Versions, SelectKeptVersions, testing::ValuesIn(kVersionCases),
                         caseName<SVersionCase>);

// Who replaced each version: a.txt kept at 1000 and 5000 ms, its changes as given.
struct SByCase {
    const char* name;
    std::vector<SPeerChange> changes;  // of a.txt, oldest first
    // Expected for the version kept at 1000, and byNewer for the one kept at 5000; nullopt when no
    // change fits.
    std::optional<std::string> byOlder;
    std::optional<std::string> byNewer;
};

void PrintTo(const SByCase& c, std::ostream* out) { *out << c.name; }

// A version's replacer is the first change at or after its kept time and before the next
// version's. For the older one that is 1000 up to but not including 5000: a change at 1000 counts,
// one at 999 doesn't, and one at 5000 goes to the newer version. Of 1500 and 2500 the earlier
// wins.
const SByCase kByCases[] = {
    {"EachVersionItsReplacer", {{1000, "node2"}, {5001, "node3"}}, "node2", "node3"},
    // The change that wrote the version is not the one that replaced it.
    {"ChangeBeforeKeptIsNotItsReplacer", {{999, "node2"}, {1200, "node3"}}, "node3", std::nullopt},
    {"ChangeAfterTheNextVersionBelongsToIt", {{5000, "node3"}}, std::nullopt, "node3"},
    {"NoChangesKnown", {}, std::nullopt, std::nullopt},
    {"FirstOfSeveralChanges", {{1500, "node2"}, {2500, "node3"}}, "node2", std::nullopt},
};

class DescribeKept : public testing::TestWithParam<SByCase> {};

TEST_P(DescribeKept, NamesTheChangeThatReplacedEachVersion) {
    const SByCase& c = GetParam();
    // Newest first, so index 0 below is the version kept at 5000 and index 1 the one kept at 1000.
    const std::vector<SKeptVersion> versions = {{"a.txt", "a~new.txt", 5000, 7},
                                                {"a.txt", "a~old.txt", 1000, 3}};
    // The changes are looked up by path, and the last argument, unset here, would leave out
    // versions kept before it.
    const CKeptFilesDTO kept = describeKept("docs", versions, {{"a.txt", c.changes}}, std::nullopt);
    ASSERT_EQ(kept.files.size(), 2u);
    EXPECT_EQ(kept.files[0].keptAs, "a~new.txt");
    EXPECT_EQ(kept.files[0].by, c.byNewer);
    EXPECT_EQ(kept.files[1].keptAs, "a~old.txt");
    EXPECT_EQ(kept.files[1].by, c.byOlder);
}

INSTANTIATE_TEST_SUITE_P(Changes, DescribeKept, testing::ValuesIn(kByCases), caseName<SByCase>);

TEST(DescribeKept, SinceLeavesOutOlderVersionsButNotTheirReplacers) {
    const std::vector<SKeptVersion> versions = {{"a.txt", "a~new.txt", 5000, 7},
                                                {"a.txt", "a~old.txt", 1000, 3}};
    // Since 4000 drops the version kept at 1000. Its replacer, the change at 1200, must not pass
    // to the remaining version, whose own is the one at 6000.
    const CKeptFilesDTO kept =
        describeKept("docs", versions, {{"a.txt", {{1200, "node2"}, {6000, "node3"}}}}, 4000);
    ASSERT_EQ(kept.files.size(), 1u);
    EXPECT_EQ(kept.files[0].by, "node3");
    EXPECT_EQ(kept.files[0].keptAt, "1970-01-01T00:00:05.000Z");
    EXPECT_EQ(kept.count, 1);
    // The totals cover only what is listed: 7 bytes, not 7 + 3.
    EXPECT_EQ(kept.bytes, 7);
}

CKeptFilesDTO keptOfDocs(std::vector<CKeptFileDTO> files) {
    CKeptFilesDTO kept;
    kept.folder = "docs";
    kept.files = std::move(files);
    // Counted from kept.files, since the parameter has been moved from by now.
    kept.count = static_cast<std::int64_t>(kept.files.size());
    for (const CKeptFileDTO& file : kept.files) kept.bytes += file.size;
    return kept;
}

// A final newline adds no empty line at the end, while a blank line in the middle would be kept
// and counted.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Splits at any run of whitespace, so column widths and padding don't matter. A heading of two
// words, such as KEPT AT, becomes two entries.
std::vector<std::string> wordsOf(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

TEST(FormatKeptFiles, SummaryCountsVersionsFilesAndBytes) {
    // The whole output is compared here, not just its front: with nothing kept, the summary stands
    // alone without a column heading.
    EXPECT_EQ(linesOf(formatKeptFiles(keptOfDocs({}))),
              std::vector<std::string>{"docs: 0 kept versions of 0 files, 0 bytes"});
    EXPECT_EQ(linesOf(formatKeptFiles(keptOfDocs({keptFile("a.txt", 7)}))).front(),
              "docs: 1 kept version of 1 file, 7 bytes");
    EXPECT_EQ(linesOf(formatKeptFiles(keptOfDocs({keptFile("a.txt", 10), keptFile("b.txt", 20)})))
                  .front(),
              "docs: 2 kept versions of 2 files, 30 bytes");
    // Files are counted by distinct path: two versions of a.txt make one file, while their sizes
    // still add up to 30.
    EXPECT_EQ(linesOf(formatKeptFiles(keptOfDocs({keptFile("a.txt", 10), keptFile("a.txt", 20)})))
                  .front(),
              "docs: 2 kept versions of 1 file, 30 bytes");
}

TEST(FormatKeptFiles, FileWithNoKnownNodeShowsDash) {
    const std::vector<std::string> lines = linesOf(
        formatKeptFiles(keptOfDocs({keptFile("a.txt", 10, "node2"), keptFile("b.txt", 20)})));
    // Summary, heading and one row for each version. It must hold before the lines are indexed, so
    // it is an assertion that ends the test.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(wordsOf(lines[1]), (std::vector<std::string>{"KEPT", "AT", "SIZE", "BY", "PATH"}));
    EXPECT_EQ(wordsOf(lines[2]),
              (std::vector<std::string>{"2024-05-01T10:00:00.000Z", "10", "node2", "a.txt"}));
    // The dash keeps the BY column filled; left blank, the path would follow the size directly and
    // read as the node.
    EXPECT_EQ(wordsOf(lines[3]),
              (std::vector<std::string>{"2024-05-01T10:00:00.000Z", "20", "-", "b.txt"}));
}

}  // namespace
