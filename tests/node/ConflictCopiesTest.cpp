// Syncthing's conflict copy names, and finding the copies in a folder.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "node/ConflictCopies.h"
#include "tests/testutils/CaseName.h"
#include "tests/testutils/TempRoot.h"

#include <gtest/gtest.h>

namespace {

using testutils::CaseName;
using testutils::operator<<;

namespace fs = std::filesystem;

// --- parseConflictCopy -------------------------------------------------------------

struct SCopyOf {
    // Keeps the directory part of the path, as in "x/y/f.txt".
    std::string original;
    // The digits of the name set out as a date and time: 20261218-091500 becomes "2026-12-18
    // 09:15:00".
    std::string madeAt;
    std::string shortId;
};

struct ParseCase {
    const char* name;
    std::string path;
    std::optional<SCopyOf> copy;  // nullopt: no conflict copy
};

class ParseConflictCopyTest : public ::testing::TestWithParam<ParseCase> {};

// Runs once for each ParseCase. Cases without an expected copy end early, since there are no
// fields to compare.
TEST_P(ParseConflictCopyTest, NamesTheFileItIsACopyOf) {
    const ParseCase& c = GetParam();
    const std::optional<SConflictCopy> parsed = parseConflictCopy(c.path);
    if (!c.copy) {
        // The message is evaluated only when the expectation fails, which is when parsed holds a
        // value, so the dereference does not touch an empty optional.
        EXPECT_FALSE(parsed) << "taken for a copy of " << parsed->original;
        return;
    }
    // Has to be an ASSERT: the lines below dereference parsed and must not run when it is empty.
    ASSERT_TRUE(parsed);
    // The path comes back as it was given, conflict suffix included.
    EXPECT_EQ(parsed->path, c.path);
    EXPECT_EQ(parsed->original, c.copy->original);
    EXPECT_EQ(parsed->madeAt, c.copy->madeAt);
    EXPECT_EQ(parsed->shortId, c.copy->shortId);
}

const SCopyOf kHelloTxt{"hello.txt", "2026-12-18 09:15:00", "ABCDEFG"};

// The suffix stands before the last extension, so taking it out of
// "a.tar.sync-conflict-20261218-091500-ABCDEFG.gz" joins "a.tar" and ".gz" to "a.tar.gz". The
// refused names each break one part of the pattern: the date needs exactly eight digits, the time
// six, and the id seven characters from A to Z and 2 to 7, so six or eight characters, lower case
// or a 1 are no copy. With neither a name before the suffix nor an extension after it, there is no
// original to name.
INSTANTIATE_TEST_SUITE_P(
    ConflictCopies, ParseConflictCopyTest,
    ::testing::Values(
        ParseCase{"WithExtension", "hello.sync-conflict-20261218-091500-ABCDEFG.txt", kHelloTxt},
        ParseCase{"WithoutExtension", "README.sync-conflict-20261218-091500-ABCDEFG",
                  SCopyOf{"README", "2026-12-18 09:15:00", "ABCDEFG"}},
        ParseCase{"DoubleExtension", "a.tar.sync-conflict-20261218-091500-ABCDEFG.gz",
                  SCopyOf{"a.tar.gz", "2026-12-18 09:15:00", "ABCDEFG"}},
        ParseCase{"NestedDirectories", "x/y/f.sync-conflict-20261218-091500-ABCDEFG.txt",
                  SCopyOf{"x/y/f.txt", "2026-12-18 09:15:00", "ABCDEFG"}},
        ParseCase{"DotsInTheDirectoryOnly", "v1.2/notes.sync-conflict-20270102-235959-ABCDEFG",
                  SCopyOf{"v1.2/notes", "2027-01-02 23:59:59", "ABCDEFG"}},
        // Device ids are base32: digits 2 to 7 belong to the alphabet.
        ParseCase{"IdWithDigits", "hello.sync-conflict-20261218-091500-Q2RS7XZ.txt",
                  SCopyOf{"hello.txt", "2026-12-18 09:15:00", "Q2RS7XZ"}},
        // Syncthing takes ".bashrc" whole as the extension and puts the suffix before it.
        ParseCase{"DotFile", ".sync-conflict-20261218-091500-ABCDEFG.bashrc",
                  SCopyOf{".bashrc", "2026-12-18 09:15:00", "ABCDEFG"}},
        ParseCase{"DotFileInADirectory", "home/.sync-conflict-20261218-091500-ABCDEFG.profile",
                  SCopyOf{"home/.profile", "2026-12-18 09:15:00", "ABCDEFG"}},
        ParseCase{"MerelyContainsConflict", "conflict.txt", std::nullopt},
        ParseCase{"MerelyContainsSyncConflict", "notes-sync-conflict.txt", std::nullopt},
        ParseCase{"SyncConflictWithoutDateAndId", "hello.sync-conflict.txt", std::nullopt},
        ParseCase{"NothingBeforeTheSuffixNorAnExtension", ".sync-conflict-20261218-091500-ABCDEFG",
                  std::nullopt},
        ParseCase{"LowerCaseId", "hello.sync-conflict-20261218-091500-abcdefg.txt", std::nullopt},
        ParseCase{"SixCharId", "hello.sync-conflict-20261218-091500-ABCDEF.txt", std::nullopt},
        ParseCase{"EightCharId", "hello.sync-conflict-20261218-091500-ABCDEFGH.txt", std::nullopt},
        ParseCase{"IdOutsideBase32", "hello.sync-conflict-20261218-091500-ABCDEF1.txt",
                  std::nullopt},
        ParseCase{"SevenDigitDate", "hello.sync-conflict-2026121-091500-ABCDEFG.txt", std::nullopt},
        ParseCase{"NineDigitDate", "hello.sync-conflict-202612181-091500-ABCDEFG.txt",
                  std::nullopt},
        ParseCase{"FiveDigitTime", "hello.sync-conflict-20261218-09150-ABCDEFG.txt", std::nullopt},
        // Only the file's own name counts, not a directory's above it.
        ParseCase{"InADirectoryNamedLikeACopy",
                  "d.sync-conflict-20261218-091500-ABCDEFG.txt/inner.txt", std::nullopt}),
    CaseName());

// --- findConflictCopies ------------------------------------------------------------

const std::string kCopyA = "a.sync-conflict-20261218-091500-ABCDEFG.txt";
// Has no extension and lies two directories down, so the walk has to go deeper than one level to
// find it.
const std::string kCopyB = "sub/deeper/b.sync-conflict-20261218-091500-HIJKLMN";
// Sorts between the other two: "a." comes before "sub/c", and "sub/c" before "sub/deeper" because
// c comes before d.
const std::string kCopyC = "sub/c.sync-conflict-20261218-091500-ABCDEFG.md";

struct FindCase {
    const char* name;
    std::vector<std::string> files;        // relative to the folder, made in this order
    std::vector<std::string> directories;  // likewise, empty
    std::vector<std::string> brokenLinks;  // symlinks to nothing
    std::vector<std::string> copies;       // what is found
};

class FindConflictCopiesTest : public ::testing::TestWithParam<FindCase> {};

// Builds the case's tree below a root of its own, searches it, and compares paths relative to the
// searched folder. The comparison is of ordered lists, so finding the right copies in the wrong
// order fails too.
TEST_P(FindConflictCopiesTest, FindsCopiesSortedByPath) {
    const FindCase& c = GetParam();
    const testutils::TempRoot root;
    for (const std::string& file : c.files) root.writeFile("folder/" + file, "text");
    for (const std::string& dir : c.directories)
        fs::create_directories(root.path() + "/folder/" + dir);
    for (const std::string& link : c.brokenLinks) {
        const fs::path path = root.path() + "/folder/" + link;
        // A link may name a directory that no file has created yet, and create_symlink does not
        // make parents.
        fs::create_directories(path.parent_path());
        // The target is not created in this test, so following the link fails while the link
        // itself is there as a directory entry.
        fs::create_symlink(root.path() + "/nowhere", path);
    }

    std::vector<std::string> found;
    for (const SConflictCopy& copy : findConflictCopies(root.path() + "/folder")) {
        found.push_back(copy.path);
    }
    EXPECT_EQ(found, c.copies);
}

// The first case makes its files in an order other than the sorted one, so creation order cannot
// pass for sorting. Copies below .stversions and .stfolder are left out at every depth tried. A
// directory whose name fits the pattern is not reported, empty or not, yet it is walked, so a copy
// inside it is found. Directory iteration has no fixed order, which is why the broken links lie in
// each directory that holds a copy and under several names.
INSTANTIATE_TEST_SUITE_P(
    ConflictCopies, FindConflictCopiesTest,
    ::testing::Values(FindCase{"NestedCopiesSortedByPath",
                               {kCopyB, "sub/deeper/b", kCopyC, "sub/c.md", kCopyA, "a.txt"},
                               {},
                               {},
                               {kCopyA, kCopyC, kCopyB}},
                      FindCase{"SyncthingEntriesNotLookedInto",
                               {".stversions/" + kCopyA, ".stversions/sub/" + kCopyA,
                                ".stfolder/" + kCopyA, kCopyC},
                               {},
                               {},
                               {kCopyC}},
                      FindCase{"DirectoriesNamedLikeCopies",
                               {"d.sync-conflict-20261218-091500-ABCDEFG.txt/inner.txt"},
                               {"e.sync-conflict-20261218-091500-ABCDEFG"},
                               {},
                               {}},
                      FindCase{"CopyInsideADirectoryNamedLikeACopy",
                               {"d.sync-conflict-20261218-091500-ABCDEFG.txt/" + kCopyA},
                               {},
                               {},
                               {"d.sync-conflict-20261218-091500-ABCDEFG.txt/" + kCopyA}},
                      // An unreadable entry must not end the walk before the copies after it.
                      FindCase{"BrokenSymlinksAmongCopies",
                               {kCopyA, kCopyB, kCopyC},
                               {},
                               {"0", "m", "z", "sub/0", "sub/z", "sub/deeper/0", "sub/deeper/z"},
                               {kCopyA, kCopyC, kCopyB}},
                      FindCase{"NoCopies", {"a.txt", "sub/c.md"}, {".stversions"}, {}, {}}),
    CaseName());

// A folder that does not exist gives an empty result, not an exception.
TEST(FindConflictCopies, MissingFolderHasNoCopies) {
    const testutils::TempRoot root;
    EXPECT_TRUE(findConflictCopies(root.path() + "/gone").empty());
}

}  // namespace
