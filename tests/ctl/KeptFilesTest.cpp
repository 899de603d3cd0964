// Which kept files the PATHs of a restore choose, and the listing people read.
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
    // Used by the one parameterized suite here; a `name` with a space or dash would make gtest
    // reject it.
    return info.param.name;
}

CKeptFileDTO keptFile(const std::string& path, std::int64_t size = 10,
                      std::optional<std::string> by = std::nullopt) {
    // The text and the milliseconds are the same moment, so change them together. The values are
    // given by position and depend on the order of fields in CKeptFileDTO.
    return CKeptFileDTO{path, "2024-05-01T10:00:00Z", 1714557600000, size, std::move(by)};
}

// Reduces files to their paths, keeping order and repeats, so a file selected twice would show up.
std::vector<std::string> pathsOf(const std::vector<CKeptFileDTO>& files) {
    std::vector<std::string> paths;
    for (const CKeptFileDTO& file : files) paths.push_back(file.path);
    return paths;
}

// "dir2" and "dirx" share the prefix "dir" but are not below it.
const std::vector<CKeptFileDTO> kKept = {keptFile("a.txt"), keptFile("dir/x"),
                                         keptFile("dir/sub/y"), keptFile("dir2/a"),
                                         keptFile("dirx")};

// One row: the PATHs asked for, the files they must choose from kKept, and the PATHs that match
// nothing.
struct SSelectCase {
    const char* name;
    std::vector<std::string> paths;
    std::vector<std::string> selected;
    std::vector<std::string> unmatched;
};

void PrintTo(const SSelectCase& c, std::ostream* out) { *out << c.name; }

// A PATH matches a file of just that name or what lies below it as a directory: "dir" takes dir/x
// and dir/sub/y, but neither dir2/a nor dirx. An empty list of PATHs takes all. Selected files are
// written here in the order of kKept.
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
    const std::vector<CKeptFileDTO> selected = selectKeptFiles(kKept, c.paths, unmatched);
    EXPECT_EQ(pathsOf(selected), c.selected);
    // A PATH without a match is reported without spoiling the rest: "gone/b" lands here while
    // a.txt is still selected.
    EXPECT_EQ(unmatched, c.unmatched);
}

INSTANTIATE_TEST_SUITE_P(Paths, SelectKeptFiles, testing::ValuesIn(kSelectCases),
                         caseName<SSelectCase>);

CKeptFilesDTO keptOfDocs(std::vector<CKeptFileDTO> files) {
    CKeptFilesDTO kept;
    kept.folder = "docs";
    kept.files = std::move(files);
    // Counted from kept.files because `files` has been moved from by now.
    kept.count = static_cast<std::int64_t>(kept.files.size());
    // Adds to the total the DTO starts with, so this relies on a fresh one holding 0 bytes.
    for (const CKeptFileDTO& file : kept.files) kept.bytes += file.size;
    return kept;
}

// getline drops the line ends, and a newline at the very end adds no empty line; an empty line in
// between would be kept.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Splits at runs of whitespace, so the tests do not depend on column widths. A path containing a
// space would fall into several words.
std::vector<std::string> wordsOf(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

TEST(FormatKeptFiles, SummaryCountsFilesAndBytes) {
    // Compares all lines, not just the first: with no files there must be no column heading below
    // the summary.
    EXPECT_EQ(linesOf(formatKeptFiles(keptOfDocs({}))),
              std::vector<std::string>{"docs: 0 kept files, 0 bytes"});
    // A single file takes the singular, "1 kept file".
    EXPECT_EQ(linesOf(formatKeptFiles(keptOfDocs({keptFile("a.txt", 7)}))).front(),
              "docs: 1 kept file, 7 bytes");
    EXPECT_EQ(linesOf(formatKeptFiles(keptOfDocs({keptFile("a.txt", 10), keptFile("b.txt", 20)})))
                  .front(),
              "docs: 2 kept files, 30 bytes");
}

TEST(FormatKeptFiles, FileWithNoKnownNodeShowsDash) {
    const std::vector<std::string> lines = linesOf(
        formatKeptFiles(keptOfDocs({keptFile("a.txt", 10, "node2"), keptFile("b.txt", 20)})));
    // Summary, heading and one line per file make 2 + 2 = 4; the test stops on another number, as
    // the lines are indexed below.
    ASSERT_EQ(lines.size(), 4u);
    // Five words for four columns, since "KEPT AT" is one heading.
    EXPECT_EQ(wordsOf(lines[1]), (std::vector<std::string>{"KEPT", "AT", "SIZE", "BY", "PATH"}));
    EXPECT_EQ(wordsOf(lines[2]),
              (std::vector<std::string>{"2024-05-01T10:00:00Z", "10", "node2", "a.txt"}));
    // keptFile() leaves the node unset by default, and the dash keeps the column filled, so the
    // path remains the fourth word.
    EXPECT_EQ(wordsOf(lines[3]),
              (std::vector<std::string>{"2024-05-01T10:00:00Z", "20", "-", "b.txt"}));
}

}  // namespace
