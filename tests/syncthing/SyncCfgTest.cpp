// Which configured folders a node keeps, where they go, and their ignore files.
#include "MngThreadTestSupport.h"
#include "platform/Logging.h"

#include <filesystem>
#include <functional>
#include <map>

namespace syncthing_test {
namespace {

using syncthing_test::operator<<;

namespace fs = std::filesystem;

// Application 1 (never deployed here) runs "hmi" and a disabled "report";
// application 2 runs "web"; application 3's process list cannot be read.
class SyncCfgTest : public MngThreadTest {
protected:
    // Sets up the shared fake state before a test builds its manager. The flag beside a process
    // name means disabled, so "report" keeps no folder. Application 1 is missing from
    // deployedApps, yet "hmi" counts as enabled in the tables below. The nonzero result for
    // application 3 makes reading its list fail, so "hidden" keeps no folder although it is
    // entered as enabled.
    SyncCfgTest() {
        fakes::State& s = fakes::state();
        s.processes[1] = {{"hmi", false}, {"report", true}};
        s.deployedApps = {{2}, {3}};
        s.processes[2] = {{"web", false}};
        s.processes[3] = {{"hidden", false}};
        s.processListResults[3] = 1;
    }

    // "$ROOT" stands for the install root.
    std::string expand(std::string text) const {
        // Starts over from the front after each replacement, which ends only because the root path
        // does not itself contain "$ROOT". The 5 is the length of that mark.
        for (size_t at = text.find("$ROOT"); at != std::string::npos; at = text.find("$ROOT")) {
            text.replace(at, 5, m_root.path());
        }
        return text;
    }
};

// One pair of configuration files with the folders expected from them. "$ROOT" may stand in the
// XML and in the directories; the test expands it when it runs, since the root is not known when
// the table is built.
struct CfgCase {
    const char* name;
    std::string platformXml;
    std::string productXml;
    // Folder name to directory. The whole map is compared, so a folder kept by mistake fails the
    // case as well.
    std::map<std::string, std::string> folders;
    std::map<std::string, std::string> ignoreFiles;  // directory -> exact content
    std::vector<std::string> untouched;              // directories never created
};

class KeptFoldersTest : public SyncCfgTest, public ::testing::WithParamInterface<CfgCase> {};

TEST_P(KeptFoldersTest, FoldersDirectoriesAndIgnoreFiles) {
    const CfgCase& c = GetParam();
    writeCfg(expand(c.platformXml), expand(c.productXml));
    // Built after the files are written. The test calls loadCfg() directly and never init(), so it
    // needs no Syncthing to answer.
    SyncthingMngThread thread(appRunInfo(), installedSetup());

    ASSERT_TRUE(thread.loadCfg());

    std::map<std::string, std::string> expectedFolders;
    for (const auto& folder : c.folders) expectedFolders[folder.first] = expand(folder.second);
    // Compared as text, so the directory must be spelled as expected: "$ROOT/abs//x/" would not
    // equal "$ROOT/abs/x".
    EXPECT_EQ(thread.folders(), expectedFolders);
    for (const auto& ignore : c.ignoreFiles) {
        const std::string file = expand(ignore.first) + "/.stignore";
        EXPECT_TRUE(fs::exists(file)) << file;
        EXPECT_EQ(testutils::TempRoot::readFile(file), ignore.second) << file;
    }
    for (const std::string& dir : c.untouched) EXPECT_FALSE(fs::exists(expand(dir))) << dir;
}

// An ignore file has one line for each blacklist element and then an empty line. No blacklist thus
// gives "\n", and "*.tmp", "(?d).DS_Store" and a blacklist without pattern give
// "*.tmp\n(?d).DS_Store\n\n\n". Where both files name a folder, the product's path ends up in
// folders(), but the platform's directory p1 has been made and given its ignore file by then.
// Process and blacklist elements are found at any depth below a folder, so an outer folder also
// takes those of a folder nested in it. A folder that lists no process, such as b, is not kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeptFoldersTest,
    ::testing::Values(
        CfgCase{"NoEnabledProcessNeedsIt",
                "<cfg><folder name='a' path='a'><process name='report'/><process name='nobody'/>"
                "</folder><folder name='b' path='b'/></cfg>",
                "<cfg/>",
                {},
                {},
                {"$ROOT/data/a", "$ROOT/data/b"}},
        CfgCase{"FirstEnabledProcessKeepsIt",
                "<cfg><folder name='a' path='a'><process name='nobody'/><process name='hmi'/>"
                "</folder><folder name='w' path='w'><process name='web'/></folder></cfg>",
                "<cfg/>",
                {{"a", "$ROOT/data/a"}, {"w", "$ROOT/data/w"}},
                {{"$ROOT/data/a", "\n"}, {"$ROOT/data/w", "\n"}},
                {}},
        CfgCase{"PatternsOneLineEachThenAnEmptyLine",
                "<cfg><folder name='a' path='a'><process name='hmi'/><blacklist pattern='*.tmp'/>"
                "<blacklist pattern='(?d).DS_Store'/><blacklist/></folder></cfg>",
                "<cfg/>",
                {{"a", "$ROOT/data/a"}},
                {{"$ROOT/data/a", "*.tmp\n(?d).DS_Store\n\n\n"}},
                {}},
        CfgCase{"ProductPathWinsForTheSameName",
                "<cfg><folder name='s' path='p1'><process name='hmi'/></folder></cfg>",
                "<cfg><folder name='s' path='p2'><process name='hmi'/></folder></cfg>",
                {{"s", "$ROOT/data/p2"}},
                {{"$ROOT/data/p1", "\n"}, {"$ROOT/data/p2", "\n"}},
                {}},
        CfgCase{"MissingPathIsTheDataDirectory",
                "<cfg><folder name='d'><process name='hmi'/><blacklist pattern='*.log'/></folder>"
                "</cfg>",
                "<cfg/>",
                {{"d", "$ROOT/data"}},
                {{"$ROOT/data", "*.log\n\n"}},
                {}},
        CfgCase{"MissingNameIsTheEmptyName",
                "<cfg><folder path='n'><process name='hmi'/></folder></cfg>",
                "<cfg/>",
                {{"", "$ROOT/data/n"}},
                {{"$ROOT/data/n", "\n"}},
                {}},
        CfgCase{"RelativePathResolved",
                "<cfg><folder name='r' path='x/../y'><process name='hmi'/></folder></cfg>",
                "<cfg/>",
                {{"r", "$ROOT/data/y"}},
                {{"$ROOT/data/y", "\n"}},
                {"$ROOT/data/x"}},
        CfgCase{"AbsolutePathRecordedAsWritten",
                "<cfg><folder name='abs' path='$ROOT/abs//x/'><process name='hmi'/></folder></cfg>",
                "<cfg/>",
                {{"abs", "$ROOT/abs//x/"}},
                {{"$ROOT/abs/x", "\n"}},
                {}},
        CfgCase{"NestedFolderLendsItsElementsToTheOuter",
                "<cfg><folder name='outer' path='o'><folder name='inner' path='i'>"
                "<process name='hmi'/><blacklist pattern='*.tmp'/></folder></folder></cfg>",
                "<cfg/>",
                {{"inner", "$ROOT/data/i"}, {"outer", "$ROOT/data/o"}},
                {{"$ROOT/data/i", "*.tmp\n\n"}, {"$ROOT/data/o", "*.tmp\n\n"}},
                {}},
        CfgCase{"RootElementIsNeverAFolder",
                "<folder name='root' path='r'><process name='hmi'/>"
                "<folder name='inner' path='i'><process name='hmi'/></folder></folder>",
                "<cfg/>",
                {{"inner", "$ROOT/data/i"}},
                {{"$ROOT/data/i", "\n"}},
                {"$ROOT/data/r"}},
        CfgCase{"ElementsAtAnyDepth",
                "<cfg><group><folder name='deep' path='deep'><x><process name='hmi'/></x>"
                "<y><blacklist pattern='p'/></y></folder></group></cfg>",
                "<cfg/>",
                {{"deep", "$ROOT/data/deep"}},
                {{"$ROOT/data/deep", "p\n\n"}},
                {}}),
    CaseName());

TEST_F(SyncCfgTest, UnreadableProcessListIsLoggedAndThatApplicationSkipped) {
    writeCfg("<cfg><folder name='h' path='h'><process name='hidden'/></folder></cfg>");
    SyncthingMngThread thread(appRunInfo(), installedSetup());

    ASSERT_TRUE(thread.loadCfg());
    // Compares the full list of errors, so the failed read must be logged once and nothing else
    // with it. The 3 in the message is the application's id.
    EXPECT_EQ(m_log.messages(log4cplus::ERROR_LOG_LEVEL),
              std::vector<std::string>{"获取3应用的进程列表失败"});
    // The folder depends on "hidden" alone, so with that list unread nothing keeps it. Loading
    // still succeeds.
    EXPECT_TRUE(thread.folders().empty());
}

TEST_F(SyncCfgTest, UnwritableIgnoreFileIsLoggedAndTheFolderKept) {
    writeCfg(folderCfg({{"a", "a"}}));
    fs::create_directories(m_root.dataDir() + "/a/.stignore");  // a directory cannot be written
    SyncthingMngThread thread(appRunInfo(), installedSetup());

    // A failed ignore file does not fail the load: the folder stays in folders(), only without its
    // patterns written.
    ASSERT_TRUE(thread.loadCfg());
    EXPECT_TRUE(
        m_log.contains(log4cplus::ERROR_LOG_LEVEL,
                       "cannot write syncthing ignore file to dir:" + m_root.dataDir() + "/a"));
    EXPECT_EQ(thread.folders().count("a"), 1u);
}

TEST_F(SyncCfgTest, MalformedFileIsLoggedWithItsContentAndTheParsersPosition) {
    // The folder element is still open when </cfg> comes on the third line, which is where the
    // parser has to report the error.
    const std::string broken = "<cfg>\n<folder name='a'>\n</cfg>";
    writeCfg(broken);
    // Lets application 3's list be read, as its error record would otherwise break the count of
    // three below.
    fakes::state().processListResults.clear();
    SyncthingMngThread thread(appRunInfo(), installedSetup());

    EXPECT_FALSE(thread.loadCfg());
    const std::vector<std::string> errors = m_log.messages(log4cplus::ERROR_LOG_LEVEL);
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0], m_root.cfgFile("platform", "file_sync_cfg.xml") +
                             " failed to parse dom! content:" + qor_public::escapeForLog(broken));
    EXPECT_EQ(errors[1].rfind("Error parsing XML: ", 0), 0u) << errors[1];
    // Pins the line but not the column, whose value is up to the parser.
    EXPECT_NE(errors[1].find(" at line 3 column "), std::string::npos) << errors[1];
    EXPECT_EQ(errors[2], "cannot load plat cfg!");
}

// loadCfg() fails; what was done before the failure stays done.
struct CfgFailureCase {
    const char* name;
    // Runs after both configuration files are written and before the manager is built, so it can
    // change the fake state or remove a file that is already there.
    std::function<void(fakes::State&, const testutils::TempRoot&)> arrange;
    // Level and text of the records in the order logged, whatever their level, apart from the one
    // about application 3.
    std::vector<std::pair<log4cplus::LogLevel, std::string>> records;
    // Directories that must exist despite the failure, as proof of how far the load got.
    std::vector<std::string> createdDirs;
    std::vector<std::string> untouchedDirs;
};

class CfgFailureTest : public SyncCfgTest, public ::testing::WithParamInterface<CfgFailureCase> {};

TEST_P(CfgFailureTest, LoadFailsWithItsRecords) {
    const CfgFailureCase& c = GetParam();
    // One folder in each file, each with its own directory, so the directories left behind tell
    // which file was worked through.
    writeCfg(folderCfg({{"plat", "plat"}}), folderCfg({{"prod", "prod"}}));
    c.arrange(fakes::state(), m_root);
    SyncthingMngThread thread(appRunInfo(), installedSetup());

    EXPECT_FALSE(thread.loadCfg());

    std::vector<std::pair<log4cplus::LogLevel, std::string>> records;
    for (const testutils::LogRecord& record : m_log.records()) {
        // The fixture makes application 3's list fail on purpose. Cases that get as far as reading
        // the lists log this as well, so it is left out here and the table holds only what belongs
        // to the failure under test.
        if (record.message != "获取3应用的进程列表失败")
            records.emplace_back(record.level, expand(record.message));
    }
    std::vector<std::pair<log4cplus::LogLevel, std::string>> expected;
    for (const auto& record : c.records) expected.emplace_back(record.first, expand(record.second));
    // Compares in order, so a missing, extra or swapped record fails.
    EXPECT_EQ(records, expected);
    for (const std::string& dir : c.createdDirs) EXPECT_TRUE(fs::exists(expand(dir))) << dir;
    for (const std::string& dir : c.untouchedDirs) EXPECT_FALSE(fs::exists(expand(dir))) << dir;
}

const log4cplus::LogLevel kError = log4cplus::ERROR_LOG_LEVEL;
const log4cplus::LogLevel kFatal = log4cplus::FATAL_LOG_LEVEL;

// The cases follow the steps of the load: system information, node, deployment, platform file,
// product file. Without system information there is one fatal record alone; an unknown node or
// deployment adds "cannot get enabled process!" after its own. Both missing files end with the
// same "cannot load plat cfg!", so the record before it is what tells them apart.
INSTANTIATE_TEST_SUITE_P(
    Cases, CfgFailureTest,
    ::testing::Values(
        CfgFailureCase{
            "NoSysInfo",
            [](fakes::State& s, const testutils::TempRoot&) { s.sysInfoCreates = false; },
            {{kFatal, "createSysInfoInstance() return false !"}},
            {},
            {"$ROOT/data/plat"}},
        CfgFailureCase{
            "NodeUnknown",
            [](fakes::State& s, const testutils::TempRoot&) { s.nodeInfoResult = 2; },
            {{kFatal, "getLocalNodeInfo() failed !"}, {kError, "cannot get enabled process!"}},
            {},
            {"$ROOT/data/plat"}},
        CfgFailureCase{"DeploymentUnknown",
                       [](fakes::State& s, const testutils::TempRoot&) { s.deployInfoResult = 2; },
                       {{kFatal, "获取本机部署信息失败"}, {kError, "cannot get enabled process!"}},
                       {},
                       {"$ROOT/data/plat"}},
        CfgFailureCase{"PlatformFileMissing",
                       [](fakes::State&, const testutils::TempRoot& root) {
                           // The platform file comes first, so without it the product's folder is
                           // not reached and its directory is not made, although its own file is
                           // fine.
                           fs::remove(root.cfgFile("platform", "file_sync_cfg.xml"));
                       },
                       {{kError, "$ROOT/cfg/platform/file_sync_cfg.xml doest not exist!"},
                        {kError, "cannot load plat cfg!"}},
                       {},
                       {"$ROOT/data/prod"}},
        CfgFailureCase{"ProductFileMissing",
                       [](fakes::State&, const testutils::TempRoot& root) {
                           // The platform file is still in place and has been handled by the time
                           // this one is missed, which is why the directory plat exists after a
                           // failed load.
                           fs::remove(root.cfgFile("product", "file_sync_cfg.xml"));
                       },
                       {{kError, "$ROOT/cfg/product/file_sync_cfg.xml doest not exist!"},
                        {kError, "cannot load plat cfg!"}},
                       {"$ROOT/data/plat"},
                       {}}),
    CaseName());

}  // namespace
}  // namespace syncthing_test
