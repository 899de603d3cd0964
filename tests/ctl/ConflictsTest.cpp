// vantrel-ctl conflicts and resolve over a throw-away folder: which files have copies
// and whose edits they hold, and keeping one version of a file. Beside the folder lies
// OUTSIDE, which every resolve case checks is left as it was.
#include "ctl/Conflicts.h"

#include "tests/testutils/TempRoot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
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
    // gtest accepts just letters, digits and underscores here and wants names unique within a
    // suite, so the `name` of a case has to keep to both.
    return info.param.name;
}

namespace fs = std::filesystem;
using testutils::TempRoot;

const std::string kReport = "report.txt";
// A copy's name is the file's name with a marker, a date and time and a node's short id put in
// before the extension. node2's stamp, 091500, sorts before node3's, 101500.
const std::string kReportByNode2 = "report.sync-conflict-20261218-091500-ABCDEFG.txt";
const std::string kReportByNode3 = "report.sync-conflict-20261218-101500-HIJKLMN.txt";
const std::string kPlan = "sub/plan.md";
const std::string kPlanByNode2 = "sub/plan.sync-conflict-20261218-091500-ABCDEFG.md";
const std::string kPlanByNode3 = "sub/plan.sync-conflict-20261218-101500-HIJKLMN.md";
const std::string kOtherByNode2 = "other.sync-conflict-20261218-091500-ABCDEFG.txt";

// Keyed by the short id at the end of a copy's name. QRSTUVW is left out on purpose of a case
// below, which expects an unmapped id to be shown as it is.
const std::map<std::string, std::string> kNodeNames{{"ABCDEFG", "node2"}, {"HIJKLMN", "node3"}};

// ROOT/folder, and ROOT/outside holding secret.txt.
class ConflictScene {
public:
    // Nothing here creates a directory, neither outside/ nor folder/, so the scene relies on
    // writeFile to make the parents of what it writes.
    ConflictScene() { m_root.writeFile("outside/secret.txt", "secret"); }

    std::string folder() const { return m_root.path() + "/folder"; }
    std::string outside() const { return m_root.path() + "/outside"; }
    fs::path inFolder(const std::string& path) const { return fs::path(folder()) / path; }

    void write(const std::string& path, const std::string& content) const {
        m_root.writeFile("folder/" + path, content);
    }
    void writeOutside(const std::string& path, const std::string& content) const {
        m_root.writeFile("outside/" + path, content);
    }
    // The modification time `hours` from a fixed moment of the scene.
    void touch(const std::string& path, int hours) const {
        // Negative hours lie in the past. Call it after the last write to the file, since a write
        // sets the time anew. A file never touched keeps its time of writing, close to m_base.
        fs::last_write_time(inFolder(path), m_base + std::chrono::hours(hours));
    }

    // Every entry below `dir`, symlinks not followed: a file's content, else its kind.
    static std::map<std::string, std::string> tree(const std::string& dir) {
        std::map<std::string, std::string> tree;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
            // Worked out from the text of the paths alone, so a symlink keeps its own name;
            // fs::relative would resolve it first and name its target.
            const std::string name = entry.path().lexically_relative(dir).generic_string();
            // The symlink test has to come first: is_directory() follows links, so a link to a
            // directory would otherwise pass for a directory. The iterator does not descend into
            // such links by default.
            tree[name] = entry.is_symlink()     ? "symlink"
                         : entry.is_directory() ? "directory"
                                                : TempRoot::readFile(entry.path().string());
        }
        return tree;
    }

private:
    TempRoot m_root;
    // Taken once per scene, so that times set by separate touch() calls differ by exact hours,
    // however long the test takes between them.
    const fs::file_time_type m_base = fs::file_time_type::clock::now();
};

// The modification time as vantrel-ctl shows it: local time, read with stat(2).
std::string modifiedOf(const fs::path& file) {
    struct stat info {};
    // This text can equal no formatted time, so a missing file ends in a readable mismatch instead
    // of a comparison with an unset time.
    if (::stat(file.c_str(), &info) != 0) return "(no such file)";
    std::tm local{};
    localtime_r(&info.st_mtime, &local);
    // The format gives 19 characters for a four-digit year, 20 with the terminator.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// A version as one line: path, whose edit, size and modification time.
std::string shown(const std::optional<CConflictVersionDTO>& version) {
    // An absent version becomes "null" and an absent node "-". A current file of 16 bytes reads
    // "report.txt by -, 16 bytes, " followed by its time.
    if (!version) return "null";
    return version->path + " by " + version->node.value_or("-") + ", " +
           std::to_string(version->size) + " bytes, " + version->modified;
}

// Takes size and time from the disk at the moment of the call, so call it after the scene's writes
// and touches, while the file still exists: fs::file_size throws on a missing one. Going through
// shown() gives both sides of a comparison the same format.
std::string expected(const ConflictScene& scene, const std::string& path,
                     std::optional<std::string> node) {
    CConflictVersionDTO version;
    version.path = path;
    version.node = std::move(node);
    version.size = static_cast<std::int64_t>(fs::file_size(scene.inFolder(path)));
    version.modified = modifiedOf(scene.inFolder(path));
    return shown(version);
}

// A conflict flattened to text, so that whole listings can be compared and printed without asking
// either of the DTOs. The copies are compared as a vector, so their order counts.
struct SListed {
    std::string folder;
    std::string path;
    std::string current;
    std::vector<std::string> copies;

    bool operator==(const SListed& other) const {
        return folder == other.folder && path == other.path && current == other.current &&
               copies == other.copies;
    }
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of SListed;
// without it a failed comparison would print raw bytes.
void PrintTo(const SListed& listed, std::ostream* out) {
    *out << "\n  " << listed.folder << "/" << listed.path << "\n    current " << listed.current;
    for (const std::string& copy : listed.copies) *out << "\n    copy " << copy;
}

// Keeps the order of conflicts and copies as delivered, which makes that order part of what the
// tests check. The list's own count is not carried over and needs its own check.
std::vector<SListed> listed(const CConflictsDTO& list) {
    std::vector<SListed> conflicts;
    for (const CConflictDTO& conflict : list.conflicts) {
        SListed entry{conflict.folder, conflict.path, shown(conflict.current), {}};
        for (const CConflictVersionDTO& copy : conflict.copies) entry.copies.push_back(shown(copy));
        conflicts.push_back(entry);
    }
    return conflicts;
}

// Expects conflicts sorted by path: gone.txt, report.txt, sub/plan.md. Within report.txt node2's
// copy comes first, which holds by name and by modification time alike.
TEST(ListConflicts, GroupsCopiesByFileAndNamesTheNodes) {
    const ConflictScene scene;
    scene.write(kReport, "the current text");
    scene.write(kReportByNode2, "node2's text");
    scene.write(kReportByNode3, "node3's much longer text");
    scene.write(kPlan, "plan");
    scene.write("sub/plan.sync-conflict-20261218-091500-QRSTUVW.md", "unknown node's plan");
    // There is no gone.txt beside it, so the conflict must still be listed, with a null current
    // version.
    scene.write("gone.sync-conflict-20261218-091500-ABCDEFG.txt", "node2's gone file");
    scene.write("plain.txt", "no conflict");
    // Current file and node3's copy get times 32 hours apart, so a time shown against the wrong
    // version is noticed.
    scene.touch(kReport, -30);
    scene.touch(kReportByNode3, 2);

    // The label "docs" differs from the directory's name, "folder", so the check on
    // SListed::folder shows that the label is what gets reported.
    const CConflictsDTO list = listConflicts({{"docs", scene.folder()}}, kNodeNames);

    const std::vector<SListed> want{
        {"docs",
         "gone.txt",
         "null",
         {expected(scene, "gone.sync-conflict-20261218-091500-ABCDEFG.txt", "node2")}},
        {"docs",
         kReport,
         expected(scene, kReport, std::nullopt),
         {expected(scene, kReportByNode2, "node2"), expected(scene, kReportByNode3, "node3")}},
        {"docs",
         kPlan,
         expected(scene, kPlan, std::nullopt),
         {expected(scene, "sub/plan.sync-conflict-20261218-091500-QRSTUVW.md", "QRSTUVW")}},
    };
    EXPECT_EQ(listed(list), want);
    // Counts files in conflict, not copies: the scene has four copies of three files.
    EXPECT_EQ(list.count, 3);
}

// The file is there so that the folder exists and is not empty; an ordinary file alone must make
// no conflict.
TEST(ListConflicts, FolderWithoutCopiesListsNothing) {
    const ConflictScene scene;
    scene.write(kReport, "the current text");
    const CConflictsDTO list = listConflicts({{"docs", scene.folder()}}, kNodeNames);
    EXPECT_EQ(listed(list), std::vector<SListed>{});
    EXPECT_EQ(list.count, 0);
}

// --- resolveConflict ---------------------------------------------------------------

// The folder every resolve case starts from: report.txt and sub/plan.md with a copy from
// node2 and one from node3 each, oldest first; other.txt with one from node2.
void baseFolder(const ConflictScene& s) {
    s.write(kReport, "current report");
    s.write(kReportByNode2, "node2's report");
    s.write(kReportByNode3, "node3's report");
    s.write(kPlan, "current plan");
    s.write(kPlanByNode2, "node2's plan");
    s.write(kPlanByNode3, "node3's plan");
    s.write("other.txt", "current other");
    s.write(kOtherByNode2, "node2's other");
    // The touches follow all the writes, which would reset them. For report.txt and plan.md the
    // current file is newest, at -1 hour, then node3's copy at -2 and node2's at -3. A case
    // changes "newest" by moving one: with node2's report at +5 it wins, although node3's name
    // carries the later stamp.
    s.touch(kReportByNode2, -3);
    s.touch(kReportByNode3, -2);
    s.touch(kReport, -1);
    s.touch(kPlanByNode2, -3);
    s.touch(kPlanByNode3, -2);
    s.touch(kPlan, -1);
}

using Tree = std::map<std::string, std::string>;

// The base folder with `changes` applied: a content, or nullopt for an entry gone.
Tree baseTreeWith(const std::map<std::string, std::optional<std::string>>& changes) {
    // Has to mirror the contents written by baseFolder(), and names sub as well, because tree()
    // lists directories as entries of their own.
    Tree tree{{kReport, "current report"},
              {kReportByNode2, "node2's report"},
              {kReportByNode3, "node3's report"},
              {"sub", "directory"},
              {kPlan, "current plan"},
              {kPlanByNode2, "node2's plan"},
              {kPlanByNode3, "node3's plan"},
              {"other.txt", "current other"},
              {kOtherByNode2, "node2's other"}};
    for (const auto& change : changes) {
        if (change.second) {
            // Replaces the content of a path already in the tree or adds a new one; erasing a path
            // that is not there does nothing.
            tree[change.first] = *change.second;
        } else {
            tree.erase(change.first);
        }
    }
    return tree;
}

// sub/ swapped for a symlink to OUTSIDE/sub, which holds files of the same names, after
// vantrel-ctl listed the conflicts and before it resolves one.
void swapSubForSymlinkOutside(const ConflictScene& s) {
    // The files outside get the names the listing holds, so a resolve that merely followed the
    // listed paths would find them through the link and change them. The differing contents would
    // show it in either tree.
    s.writeOutside(kPlan, "outside plan");
    s.writeOutside(kPlanByNode2, "outside node2's plan");
    s.writeOutside(kPlanByNode3, "outside node3's plan");
    // The real directory has to go first, as create_symlink fails when the name is taken.
    fs::remove_all(s.inFolder("sub"));
    fs::create_symlink(s.outside() + "/sub", s.inFolder("sub"));
}

// The base folder after that swap: sub/ a symlink, nothing below it counted.
Tree baseTreeWithSubSymlinked() {
    // The three files are dropped because tree() stops at the link; what they are called outside
    // is covered by the comparison of the outside tree.
    Tree tree = baseTreeWith(
        {{kPlan, std::nullopt}, {kPlanByNode2, std::nullopt}, {kPlanByNode3, std::nullopt}});
    tree["sub"] = "symlink";
    return tree;
}

// One row of the table: how the folder is prepared, what is asked for, and what must come of it.
// Rows are filled by position, so a new field without a default has to be added to each of them at
// its place.
struct SResolveCase {
    const char* name;
    std::string file;  // the conflict resolved
    // Runs after baseFolder() and before the listing, so the listing already reflects it.
    std::function<void(const ConflictScene&)> arrange;
    // Either "current", "newest", or a copy given by its path or its bare file name.
    std::string keep;
    bool resolves;
    // Here "current" or the copy's path in full, even when the copy was asked for by bare name or
    // as "newest".
    std::string kept;                  // when resolved
    // The copies discarded. The kept copy is absent from it, though its own name disappears too
    // once its content stands under the file's name.
    std::vector<std::string> removed;  // likewise
    const char* reason;                // a part of the error otherwise
    Tree folderAfter;
    // Changes the disk behind the listing's back. It stands last with a default that does nothing,
    // so rows without such a change can leave it out.
    std::function<void(const ConflictScene&)> afterListing = [](const ConflictScene&) {};
};

void PrintTo(const SResolveCase& c, std::ostream* out) { *out << c.name; }

const std::map<std::string, std::optional<std::string>> kNoChange;

// Built during static initialization, which runs from top to bottom within a file; the path
// constants and kNoChange it uses must therefore stay above it.
const SResolveCase kResolveCases[] = {
    {"KeepCurrent",
     kReport,
     [](const ConflictScene&) {},
     "current",
     true,
     "current",
     {kReportByNode2, kReportByNode3},
     "",
     baseTreeWith({{kReportByNode2, std::nullopt}, {kReportByNode3, std::nullopt}})},
    {"KeepCopyByFileName",
     kPlan,
     [](const ConflictScene&) {},
     "plan.sync-conflict-20261218-101500-HIJKLMN.md",
     true,
     kPlanByNode3,
     {kPlanByNode2},
     "",
     baseTreeWith(
         {{kPlan, "node3's plan"}, {kPlanByNode2, std::nullopt}, {kPlanByNode3, std::nullopt}})},
    {"KeepCopyByPath",
     kPlan,
     [](const ConflictScene&) {},
     kPlanByNode2,
     true,
     kPlanByNode2,
     {kPlanByNode3},
     "",
     baseTreeWith(
         {{kPlan, "node2's plan"}, {kPlanByNode2, std::nullopt}, {kPlanByNode3, std::nullopt}})},
    {"KeepNewestWhenACopyIsNewest",
     kReport,
     [](const ConflictScene& s) { s.touch(kReportByNode2, 5); },
     "newest",
     true,
     kReportByNode2,
     {kReportByNode3},
     "",
     baseTreeWith({{kReport, "node2's report"},
                   {kReportByNode2, std::nullopt},
                   {kReportByNode3, std::nullopt}})},
    {"KeepNewestWhenTheCurrentFileIsNewest",
     kReport,
     [](const ConflictScene& s) {
         // Just the order matters: -5 is the latest of the three, so the current file wins
         // although all of them are older than in the base folder.
         s.touch(kReportByNode2, -7);
         s.touch(kReportByNode3, -6);
         s.touch(kReport, -5);
     },
     "newest",
     true,
     "current",
     {kReportByNode2, kReportByNode3},
     "",
     baseTreeWith({{kReportByNode2, std::nullopt}, {kReportByNode3, std::nullopt}})},
    {"KeepNewestOfADeletedFile",
     kReport,
     [](const ConflictScene& s) { fs::remove(s.inFolder(kReport)); },
     "newest",
     true,
     kReportByNode3,
     {kReportByNode2},
     "",
     baseTreeWith({{kReport, "node3's report"},
                   {kReportByNode2, std::nullopt},
                   {kReportByNode3, std::nullopt}})},
    // Keeping a file that is gone would remove every version of it.
    {"KeepCurrentOfADeletedFile",
     kReport,
     [](const ConflictScene& s) { fs::remove(s.inFolder(kReport)); },
     "current",
     false,
     "",
     {},
     "gone",
     baseTreeWith({{kReport, std::nullopt}})},
    {"KeepACopyOfAnotherFile",
     kReport,
     [](const ConflictScene&) {},
     kOtherByNode2,
     false,
     "",
     {},
     "no conflict copy",
     baseTreeWith(kNoChange)},
    {"KeepACopyOfAnotherFileByItsName",
     kReport,
     [](const ConflictScene&) {},
     "plan.sync-conflict-20261218-091500-ABCDEFG.md",
     false,
     "",
     {},
     "no conflict copy",
     baseTreeWith(kNoChange)},
    {"KeepTheFileItself",
     kReport,
     [](const ConflictScene&) {},
     kReport,
     false,
     "",
     {},
     "no conflict copy",
     baseTreeWith(kNoChange)},
    {"KeepACopyThroughASymlinkedSubdirectory",
     kPlan,
     [](const ConflictScene&) {},
     kPlanByNode2,
     false,
     "",
     {},
     "outside the folder",
     baseTreeWithSubSymlinked(),
     swapSubForSymlinkOutside},
    {"KeepCurrentThroughASymlinkedSubdirectory",
     kPlan,
     [](const ConflictScene&) {},
     "current",
     false,
     "",
     {},
     "outside the folder",
     baseTreeWithSubSymlinked(),
     swapSubForSymlinkOutside},
};

class ResolveConflict : public testing::TestWithParam<SResolveCase> {};

// The steps run in a fixed order: arrange, list, change behind the listing, snapshot outside,
// resolve. The conflict handed over comes from a real listing, so both functions are tested
// against each other.
TEST_P(ResolveConflict, KeepsOneVersionWithinTheFolder) {
    const SResolveCase& c = GetParam();
    const ConflictScene scene;
    baseFolder(scene);
    c.arrange(scene);
    const CConflictsDTO list = listConflicts({{"docs", scene.folder()}}, kNodeNames);
    // Points into `list`, which is const and lives to the end of the test.
    const CConflictDTO* conflict = nullptr;
    for (const CConflictDTO& listedConflict : list.conflicts) {
        if (listedConflict.path == c.file) conflict = &listedConflict;
    }
    // Has to stop the test, as the pointer is dereferenced below.
    ASSERT_NE(conflict, nullptr) << c.file << " not listed";
    c.afterListing(scene);
    // Taken after afterListing, which itself writes outside; an earlier snapshot would blame
    // resolveConflict for those files.
    const Tree outsideBefore = ConflictScene::tree(scene.outside());

    SResolved resolved;
    std::string error;
    const bool resolves = resolveConflict(scene.folder(), *conflict, c.keep, resolved, error);

    // What lies where first: it shows a fault more plainly than the report does.
    EXPECT_EQ(ConflictScene::tree(scene.folder()), c.folderAfter);
    EXPECT_EQ(ConflictScene::tree(scene.outside()), outsideBefore);
    // Stops on a mismatch, since the checks below read either the result or the error depending on
    // what was expected.
    ASSERT_EQ(resolves, c.resolves) << error;
    if (c.resolves) {
        EXPECT_EQ(resolved.kept, c.kept);
        // Compares order too: node2's copy is expected before node3's.
        EXPECT_EQ(resolved.removed, c.removed);
    } else {
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

INSTANTIATE_TEST_SUITE_P(Conflicts, ResolveConflict, testing::ValuesIn(kResolveCases),
                         caseName<SResolveCase>);

}  // namespace
