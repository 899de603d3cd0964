// Restoring kept copies from FOLDER/.stversions into a throw-away folder: what is moved
// back, what is skipped, and that no symlink lets a restore read or write outside the
// folder. Beside the folder lies OUTSIDE, which every case checks is left as it was.
#include "ctl/RestoreKept.h"
#include "node/CounterFile.h"
#include "node/NodeLayout.h"

#include "tests/testutils/TempRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

// gtest's name generator: the case's own name.
template <class Case>
std::string caseName(const testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

namespace fs = std::filesystem;
using testutils::TempRoot;

enum class Outcome { Restored, Skipped, Failed };

// ROOT/folder with its ROOT/folder/.stversions, and ROOT/outside holding secret.txt.
class RestoreScene {
public:
    RestoreScene() {
        m_root.writeFile("outside/secret.txt", "secret");
        fs::create_directories(keptDir());
    }

    std::string folder() const { return m_root.path() + "/folder"; }
    std::string keptDir() const { return folder() + "/.stversions"; }
    std::string outside() const { return m_root.path() + "/outside"; }

    void writeInFolder(const std::string& path, const std::string& content) const {
        m_root.writeFile("folder/" + path, content);
    }
    void writeKept(const std::string& path, const std::string& content) const {
        m_root.writeFile("folder/.stversions/" + path, content);
    }
    void link(const std::string& linkPath, const std::string& to) const {
        fs::create_directories(fs::path(linkPath).parent_path());
        fs::create_symlink(to, linkPath);
    }

    // Every entry below OUTSIDE, symlinks not followed: a file's content, else its kind.
    std::map<std::string, std::string> outsideTree() const {
        std::map<std::string, std::string> tree;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(outside())) {
            const std::string name = fs::relative(entry.path(), outside()).string();
            tree[name] = entry.is_symlink()     ? "symlink"
                         : entry.is_directory() ? "directory"
                                                : TempRoot::readFile(entry.path().string());
        }
        return tree;
    }

private:
    TempRoot m_root;
};

struct SRestoreCase {
    const char* name;
    std::string path;  // the kept file, relative to the folder
    std::function<void(const RestoreScene&)> arrange;
    Outcome outcome;
    const char* reason;                        // a part of the skip or failure reason
    std::optional<std::string> folderContent;  // at `path` afterwards; nullopt: nothing there
    bool keptCopyStays;
};

void PrintTo(const SRestoreCase& c, std::ostream* out) { *out << c.name; }

const SRestoreCase kRestoreCases[] = {
    {"MovedBack", "a.txt", [](const RestoreScene& s) { s.writeKept("a.txt", "old text"); },
     Outcome::Restored, "", "old text", false},
    {"IntoSubdirectoryThatNoLongerExists", "dir/sub/a.txt",
     [](const RestoreScene& s) { s.writeKept("dir/sub/a.txt", "old text"); }, Outcome::Restored, "",
     "old text", false},
    {"ExistsWithOtherContent", "a.txt",
     [](const RestoreScene& s) {
         s.writeKept("a.txt", "old text");
         s.writeInFolder("a.txt", "new text");
     },
     Outcome::Skipped, "not overwritten", "new text", true},
    {"ExistsWithSameContent", "a.txt",
     [](const RestoreScene& s) {
         s.writeKept("a.txt", "same text");
         s.writeInFolder("a.txt", "same text");
     },
     Outcome::Skipped, "already there", "same text", true},
    {"SubdirectorySymlinkedOutside", "linked/a.txt",
     [](const RestoreScene& s) {
         s.writeKept("linked/a.txt", "old text");
         s.link(s.folder() + "/linked", s.outside());
     },
     Outcome::Failed, "outside the folder", std::nullopt, true},
    // The directories still to create would be created outside.
    {"BelowSubdirectorySymlinkedOutside", "linked/new/a.txt",
     [](const RestoreScene& s) {
         s.writeKept("linked/new/a.txt", "old text");
         s.link(s.folder() + "/linked", s.outside());
     },
     Outcome::Failed, "outside the folder", std::nullopt, true},
    // The symlink leads nowhere yet; creating the directory through it would place it outside.
    {"SubdirectoryDanglingSymlinkOutside", "linked/a.txt",
     [](const RestoreScene& s) {
         s.writeKept("linked/a.txt", "old text");
         s.link(s.folder() + "/linked", s.outside() + "/not-yet");
     },
     Outcome::Failed, "", std::nullopt, true},
    {"KeptCopyIsSymlinkToOutside", "a.txt",
     [](const RestoreScene& s) { s.link(s.keptDir() + "/a.txt", s.outside() + "/secret.txt"); },
     Outcome::Failed, "", std::nullopt, true},
    {"KeptSubdirectorySymlinkedOutside", "dir/secret.txt",
     [](const RestoreScene& s) { s.link(s.keptDir() + "/dir", s.outside()); }, Outcome::Failed,
     "outside the folder", std::nullopt, true},
    // Renaming from there would move a file from outside into the folder, to be synced.
    {"KeptDirectoryItselfSymlinkedOutside", "secret.txt",
     [](const RestoreScene& s) {
         fs::remove(s.keptDir());
         s.link(s.keptDir(), s.outside());
     },
     Outcome::Failed, "outside the folder", std::nullopt, true},
    {"NoKeptCopy", "a.txt", [](const RestoreScene&) {}, Outcome::Failed, "no kept copy",
     std::nullopt, false},
};

class RestoreKeptFiles : public testing::TestWithParam<SRestoreCase> {};

TEST_P(RestoreKeptFiles, MovesBackOnlyWithinTheFolder) {
    const SRestoreCase& c = GetParam();
    const RestoreScene scene;
    c.arrange(scene);
    const std::map<std::string, std::string> outsideBefore = scene.outsideTree();

    CKeptFileDTO file;
    file.path = c.path;
    file.keptAs = c.path;
    const SRestoreOutcome outcome = restoreKeptFiles(scene.folder(), {file});

    // What lies where first: it shows a fault more plainly than the report does.
    const fs::path inFolder = fs::path(scene.folder()) / c.path;
    if (c.folderContent) {
        EXPECT_EQ(TempRoot::readFile(inFolder.string()), *c.folderContent);
    } else {
        EXPECT_FALSE(fs::exists(inFolder)) << inFolder;
    }
    const fs::path keptCopy = fs::path(scene.keptDir()) / c.path;
    EXPECT_EQ(fs::symlink_status(keptCopy).type() != fs::file_type::not_found, c.keptCopyStays);
    EXPECT_EQ(scene.outsideTree(), outsideBefore);

    const std::vector<std::string>& reported = c.outcome == Outcome::Restored  ? outcome.restored
                                               : c.outcome == Outcome::Skipped ? outcome.skipped
                                                                               : outcome.failed;
    EXPECT_EQ(outcome.restored.size() + outcome.skipped.size() + outcome.failed.size(), 1u);
    ASSERT_EQ(reported.size(), 1u);
    if (c.outcome == Outcome::Restored) {
        EXPECT_EQ(reported.front(), c.path);
    } else {
        EXPECT_EQ(reported.front().rfind(c.path + ": ", 0), 0u) << reported.front();
        EXPECT_NE(reported.front().find(c.reason), std::string::npos) << reported.front();
    }
}

INSTANTIATE_TEST_SUITE_P(KeptCopies, RestoreKeptFiles, testing::ValuesIn(kRestoreCases),
                         caseName<SRestoreCase>);

// Several directories are restored side by side; the outcome lists the files in the
// order given, whatever directory each lies in, and a path written again stays as it is.
TEST(RestoreKeptFilesTogether, EveryDirectoryOnceInTheOrderGiven) {
    const RestoreScene scene;
    std::vector<CKeptFileDTO> files;
    std::vector<std::string> restored;
    std::vector<std::string> skipped;
    for (int i = 0; i < 60; ++i) {
        const std::string path = "d" + std::to_string(i % 9) + "/f" + std::to_string(i) + ".txt";
        scene.writeKept(path, "kept " + path);
        if (i % 7 == 0) {
            scene.writeInFolder(path, "written again");
            skipped.push_back(path + ": exists with other content; not overwritten");
        } else {
            restored.push_back(path);
        }
        CKeptFileDTO file;
        file.path = path;
        file.keptAs = path;
        files.push_back(file);
    }
    const SRestoreOutcome outcome = restoreKeptFiles(scene.folder(), files);
    EXPECT_EQ(outcome.restored, restored);
    EXPECT_EQ(outcome.skipped, skipped);
    EXPECT_EQ(outcome.failed, std::vector<std::string>{});
    for (const CKeptFileDTO& file : files) {
        const bool writtenAgain = std::find(restored.begin(), restored.end(), file.path) == restored.end();
        EXPECT_EQ(TempRoot::readFile(scene.folder() + "/" + file.path),
                  writtenAgain ? "written again" : "kept " + file.path);
    }
}

// A version asked for by its time replaces what the path holds now, which is kept first.
const std::int64_t kNowMs = 1799006236123;  // 2027-01-03T19:57:16.123Z
const char* const kOlder = "a~20240501-100000-000.txt";

struct SKeepCurrentCase {
    const char* name;
    std::function<void(const RestoreScene&)> arrange;  // beside the version kOlder of a.txt
    Outcome outcome;
    std::map<std::string, std::string> keptAfter;  // .stversions' files and contents
    std::int64_t keptInTheWay;                     // as the outcome counts them
};

void PrintTo(const SKeepCurrentCase& c, std::ostream* out) { *out << c.name; }

const SKeepCurrentCase kKeepCurrentCases[] = {
    {"NothingThere", [](const RestoreScene&) {}, Outcome::Restored, {}, 0},
    {"OtherContentKeptFirst",
     [](const RestoreScene& s) { s.writeInFolder("a.txt", "current text"); },
     Outcome::Restored,
     {{"a~20270103-195716-123.txt", "current text"}},
     1},
    {"SameContentLeftAsItIs", [](const RestoreScene& s) { s.writeInFolder("a.txt", "old text"); },
     Outcome::Skipped,
     {{kOlder, "old text"}},
     0},
    {"DirectoryInTheWay",
     [](const RestoreScene& s) { s.writeInFolder("a.txt/inner.txt", "inner"); },
     Outcome::Failed,
     {{kOlder, "old text"}},
     0},
};

class RestoreKeptVersionAt : public testing::TestWithParam<SKeepCurrentCase> {};

TEST_P(RestoreKeptVersionAt, KeepsWhatThePathHoldsNowBeforeReplacingIt) {
    const SKeepCurrentCase& c = GetParam();
    const RestoreScene scene;
    scene.writeKept(kOlder, "old text");
    c.arrange(scene);

    CKeptFileDTO file;
    file.path = "a.txt";
    file.keptAs = kOlder;
    const SRestoreOutcome outcome = restoreKeptFiles(scene.folder(), {file}, true, kNowMs);

    std::map<std::string, std::string> keptAfter;
    for (const fs::directory_entry& entry : fs::directory_iterator(scene.keptDir()))
        keptAfter[entry.path().filename().string()] = TempRoot::readFile(entry.path().string());
    EXPECT_EQ(keptAfter, c.keptAfter);
    EXPECT_EQ(outcome.keptInTheWay, c.keptInTheWay);
    const std::string inFolder = scene.folder() + "/a.txt";
    if (c.outcome == Outcome::Failed) {
        EXPECT_EQ(TempRoot::readFile(inFolder + "/inner.txt"), "inner");
        EXPECT_EQ(outcome.failed.size(), 1u);
    } else {
        EXPECT_EQ(TempRoot::readFile(inFolder), "old text");
        EXPECT_EQ(outcome.restored.size(), c.outcome == Outcome::Restored ? 1u : 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(ByTime, RestoreKeptVersionAt, testing::ValuesIn(kKeepCurrentCases),
                         caseName<SKeepCurrentCase>);

// What a restore did reaches the node's counters, which the service made; without them
// it is said, and nothing is made in their place.
TEST(CountRestore, AddsTheRestoredAndTheKeptToTheNodesCounters) {
    const TempRoot root;
    const CNodeLayout layout(root.dataDir());
    SRestoreOutcome outcome;
    outcome.restored = {"a.txt", "b.txt"};
    outcome.keptInTheWay = 1;
    std::string error;
    EXPECT_FALSE(countRestore(root.dataDir(), outcome, error));
    EXPECT_NE(error.find(layout.restoredFilesCount()), std::string::npos) << error;
    EXPECT_NE(error.find(layout.keptFilesCount()), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(layout.restoredFilesCount()));

    root.writeFile("data/run/restored_files.count", "5\n");
    root.writeFile("data/run/kept_files.count", "40\n");
    error.clear();
    EXPECT_TRUE(countRestore(root.dataDir(), outcome, error)) << error;
    EXPECT_EQ(readCounterFile(layout.restoredFilesCount()), 7);
    EXPECT_EQ(readCounterFile(layout.keptFilesCount()), 41);

    outcome.keptInTheWay = 0;  // nothing to add is no failure
    EXPECT_TRUE(countRestore(root.dataDir(), outcome, error)) << error;
    EXPECT_EQ(readCounterFile(layout.keptFilesCount()), 41);
}

}  // namespace
