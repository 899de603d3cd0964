// Keeping a file of a throw-away folder: each version lands under a name of its own,
// none replaces another, and nothing leaves the folder through a symlink. Beside the
// folder lies OUTSIDE, which the refusals check is left as it was.
#include "kept/KeepFile.h"

#include "kept/KeptName.h"
#include "kept/KeptVersions.h"
#include "tests/testutils/TempRoot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testutils::TempRoot;

// Fixed, so that the tests can spell out the names they expect.
const std::int64_t kAt = 1799006236123;  // 2027-01-03T19:57:16.123Z

// A temporary root with two neighbours, folder and outside. The constructor makes only outside;
// folder appears with the first write(), so a test that writes nothing runs against a folder that
// does not exist. The methods are const because they change the disk, not the object.
class KeepScene {
public:
    KeepScene() { m_root.writeFile("outside/secret.txt", "secret"); }

    std::string folder() const { return m_root.path() + "/folder"; }
    std::string keptDir() const { return folder() + "/.stversions"; }
    std::string outside() const { return m_root.path() + "/outside"; }
    void write(const std::string& path, const std::string& content) const {
        m_root.writeFile("folder/" + path, content);
    }
    // What .stversions holds: each version's path below it and its content.
    std::vector<std::pair<std::string, std::string>> kept() const {
        std::vector<SKeptVersion> versions;
        std::string error;
        EXPECT_TRUE(scanKeptVersions(folder(), versions, error)) << error;
        std::vector<std::pair<std::string, std::string>> found;
        // Keeps the order scanKeptVersions gives, so comparing the result also checks that order.
        for (const SKeptVersion& v : versions)
            found.emplace_back(v.keptAs, TempRoot::readFile(keptDir() + "/" + v.keptAs));
        return found;
    }
    // Every file below `dir`, symlinks not followed, with its content.
    static std::map<std::string, std::string> files(const std::string& dir) {
        std::map<std::string, std::string> tree;
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            // is_regular_file() follows links, so a link to a file would pass without the second
            // test. The iterator itself does not descend into linked directories by default, but
            // it throws when dir is missing.
            if (entry.is_regular_file() && !entry.is_symlink())
                tree[entry.path().string()] = TempRoot::readFile(entry.path().string());
        }
        return tree;
    }

private:
    TempRoot m_root;
};

// Keeps the same path three times with the same kAt. The tag ends in 123 for the first; the second
// finds that name taken and moves on to 124, the third to 125.
TEST(KeepFile, EveryVersionOfAPathStaysAlsoWithinOneMillisecond) {
    const KeepScene scene;
    std::vector<std::string> keptAs;
    for (const char* content : {"first", "second", "third"}) {
        scene.write("dir/a.txt", content);
        std::string as;
        std::string error;
        ASSERT_TRUE(keepFile(scene.folder(), "dir/a.txt", kAt, as, error)) << error;
        keptAs.push_back(as);
        // The file has moved away, so the next round's write() makes a new one.
        EXPECT_FALSE(fs::exists(scene.folder() + "/dir/a.txt"));
    }
    EXPECT_EQ(keptAs, (std::vector<std::string>{"dir/a~20270103-195716-123.txt",
                                                "dir/a~20270103-195716-124.txt",
                                                "dir/a~20270103-195716-125.txt"}));
    using Kept = std::vector<std::pair<std::string, std::string>>;
    // The scan lists the newest first, so the versions come back in reverse order of keeping.
    EXPECT_EQ(scene.kept(), (Kept{{keptAs[2], "third"}, {keptAs[1], "second"}, {keptAs[0], "first"}}));
}

TEST(KeepFile, KeepsTheModificationTime) {
    const KeepScene scene;
    scene.write("a.txt", "text");
    // Two days back, so that a version stamped with the time of keeping could not pass for the
    // original.
    const fs::file_time_type modified = fs::file_time_type::clock::now() - std::chrono::hours(48);
    fs::last_write_time(scene.folder() + "/a.txt", modified);
    std::string as;
    std::string error;
    ASSERT_TRUE(keepFile(scene.folder(), "a.txt", kAt, as, error)) << error;
    EXPECT_EQ(fs::last_write_time(scene.keptDir() + "/" + as), modified);
}

// A file that is already gone is a success, told from a kept one by the empty name in as. Nothing
// is written here, so the folder is missing too and the scan must cope with that.
TEST(KeepFile, NothingToKeepWhenTheFileIsGone) {
    const KeepScene scene;
    std::string as;
    std::string error;
    EXPECT_TRUE(keepFile(scene.folder(), "gone.txt", kAt, as, error)) << error;
    EXPECT_TRUE(as.empty());
    EXPECT_TRUE(scene.kept().empty());
}

// One path keepFile must refuse. arrange builds the scene before the call, and reason is a part of
// the error text expected, not the whole of it.
struct SRefusalCase {
    const char* name;
    std::string path;
    std::function<void(const KeepScene&)> arrange;
    const char* reason;
};

// GoogleTest finds this by the argument's type; otherwise it would print the struct as raw bytes.
void PrintTo(const SRefusalCase& c, std::ostream* out) { *out << c.name; }

// Each arrange writes at least one file, also where the path refused has nothing to do with it:
// files() needs the folder to exist.
const SRefusalCase kRefusalCases[] = {
    {"ParentPath", "../outside/secret.txt", [](const KeepScene& s) { s.write("a.txt", "a"); },
     "not a path inside"},
    {"AbsolutePath", "/etc/passwd", [](const KeepScene& s) { s.write("a.txt", "a"); },
     "not a path inside"},
    {"Directory", "dir", [](const KeepScene& s) { s.write("dir/a.txt", "a"); },
     "not a regular file"},
    {"Symlink", "link",
     [](const KeepScene& s) {
         s.write("a.txt", "a");
         // The target is a regular file, so this is refused only if the link itself is examined
         // and not what it leads to.
         fs::create_symlink(s.outside() + "/secret.txt", s.folder() + "/link");
     },
     "not a regular file"},
    {"KeptDirectoryIsASymlink", "a.txt",
     [](const KeepScene& s) {
         s.write("a.txt", "a");
         // Here the source is fine and the destination is not: a version put below .stversions
         // would land in outside.
         fs::create_symlink(s.outside(), s.keptDir());
     },
     "is a symlink"},
    {"KeptSubdirectoryLeadsOutside", "dir/a.txt",
     [](const KeepScene& s) {
         s.write("dir/a.txt", "a");
         fs::create_directories(s.keptDir());
         // .stversions is a real directory this time. The version of dir/a.txt belongs in its dir,
         // and that is the link leading out.
         fs::create_symlink(s.outside(), s.keptDir() + "/dir");
     },
     "lies outside"},
    {"FileBelowADirectoryLinkedOutside", "linked/secret.txt",
     [](const KeepScene& s) {
         s.write("a.txt", "a");
         // The last part of the path is a regular file, so looking at that alone would not notice
         // that a directory above it is a link.
         fs::create_symlink(s.outside(), s.folder() + "/linked");
     },
     "lies outside the folder"},
};

class KeepFileRefuses : public testing::TestWithParam<SRefusalCase> {};

TEST_P(KeepFileRefuses, LeavesEverythingWhereItIs) {
    const SRefusalCase& c = GetParam();
    const KeepScene scene;
    c.arrange(scene);
    // Taken after arrange, so the scene's own files are in it. The folder's snapshot takes in
    // .stversions, so a version left behind by a refused call would show as a difference.
    const auto folderBefore = KeepScene::files(scene.folder());
    const auto outsideBefore = KeepScene::files(scene.outside());
    std::string as;
    std::string error;
    EXPECT_FALSE(keepFile(scene.folder(), c.path, kAt, as, error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(KeepScene::files(scene.folder()), folderBefore);
    EXPECT_EQ(KeepScene::files(scene.outside()), outsideBefore);
}

// Becomes part of the test's name, which GoogleTest allows only letters, digits and underscores,
// and no name may occur twice.
std::string refusalName(const testing::TestParamInfo<SRefusalCase>& param) {
    return param.param.name;
}

INSTANTIATE_TEST_SUITE_P(Files, KeepFileRefuses, testing::ValuesIn(kRefusalCases), refusalName);

// The command Syncthing runs: its exit status is all Syncthing goes by.
int runKeep(const std::string& args, const std::string& binary = VANTREL_KEEP_BINARY,
            const std::string& errors = "/dev/null") {
    // The line goes through a shell, so args must carry their own quotes. The redirection empties
    // the errors file on each run, so it holds the last run's messages only.
    const int status = std::system((binary + " " + args + " 2>" + errors).c_str());
    // system() returns a wait status, not the exit status itself; -1 stands for a command that did
    // not exit normally.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Three exit statuses are told apart: 0 when the file was kept or was not there, 1 when keeping it
// was refused, 2 when the path argument is missing.
TEST(KeepCommand, KeepsTheFileOrSaysItCannot) {
    const KeepScene scene;
    scene.write("my file.txt", "text");
    // Quoted for the shell, as is the file name with its space below.
    const std::string folder = "'" + scene.folder() + "'";
    EXPECT_EQ(runKeep(folder + " 'my file.txt'"), 0);
    EXPECT_FALSE(fs::exists(scene.folder() + "/my file.txt"));
    ASSERT_EQ(scene.kept().size(), 1u);
    EXPECT_EQ(scene.kept().front().second, "text");
    EXPECT_EQ(runKeep(folder + " gone.txt"), 0) << "nothing there: nothing to keep";
    EXPECT_EQ(runKeep(folder + " ../outside/secret.txt"), 1);
    EXPECT_EQ(runKeep(folder), 2);
}

// Installed in a node's ROOT/app/bin, the command adds each file it keeps to the node's
// count; a count it cannot add to is said, and the file is kept all the same.
TEST(KeepCommand, CountsEachFileItKeepsInTheNodesCounter) {
    const TempRoot root;
    const std::string binary = root.binDir() + "/vantrel-keep";
    fs::create_directories(root.binDir());
    fs::copy_file(VANTREL_KEEP_BINARY, binary);
    root.writeFile("data/run/kept_files.count", "7\n");
    root.writeFile("folder/a.txt", "a");
    root.writeFile("folder/b.txt", "b");
    const std::string folder = root.path() + "/folder";
    const std::string counter = root.dataDir() + "/run/kept_files.count";
    const std::string errors = root.path() + "/errors";

    EXPECT_EQ(runKeep(folder + " a.txt", binary, errors), 0);
    EXPECT_EQ(TempRoot::readFile(errors), "");
    EXPECT_EQ(runKeep(folder + " gone.txt", binary, errors), 0) << "nothing there";
    EXPECT_EQ(runKeep(folder + " ../outside.txt", binary, errors), 1);
    // From 7 to 8 over three runs: the missing file and the refused path added nothing.
    EXPECT_EQ(TempRoot::readFile(counter), "8\n") << "one file kept";

    // Not a number, so there is nothing to add to. The exit status must still be 0, with the
    // complaint going to stderr.
    root.writeFile("data/run/kept_files.count", "eight\n");
    EXPECT_EQ(runKeep(folder + " b.txt", binary, errors), 0);
    EXPECT_FALSE(fs::exists(folder + "/b.txt")) << "kept all the same";
    EXPECT_NE(TempRoot::readFile(errors).find("not counted"), std::string::npos);
}

}  // namespace
