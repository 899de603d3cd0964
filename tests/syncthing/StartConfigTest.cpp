// What a start writes into Syncthing's configuration before Syncthing reads it.
#include "syncthing/process/StartConfig.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <set>
#include <string>

#include <QDomDocument>
#include <QRegularExpression>

namespace {

const char* const kOwn = "DFAC2RW-QMG45S2-UVXD4R3-MQRXSXM-N6M2J4E-SRR63C7-ZTUYZ53-PLDYZQC";
// Stands only in the kept configuration, never in the start's settings, so wherever it remains
// after a start, an old device was not removed.
const char* const kOldPeer = "CGZ25SL-Z6727LD-4MYXVWJ-HCUSF5I-3HHNZHL-ZWKY424-Y6IZBUB-W7OHQQF";

// The parts of a config.xml that an earlier run leaves, as Syncthing writes them.
QString keptConfig() {
    // The three folders differ in how they match startConfig(): "docs" agrees in id and path,
    // "reports" is not listed there, and "moved" is listed with another path. The option and gui
    // values are mostly the opposite of what a start should write, so an edit that does nothing
    // fails. QString::arg fills %1 and %2 everywhere and leaves the lone % of minDiskFree, which
    // no digit follows.
    return QString(R"(<configuration version="36">
    <folder id="docs" label="" path="/r/data/docs" type="sendreceive" fsWatcherEnabled="true" fsWatcherDelayS="10">
        <device id="%1" introducedBy=""><encryptionPassword></encryptionPassword></device>
        <device id="%2" introducedBy=""><encryptionPassword></encryptionPassword></device>
        <minDiskFree unit="%">1</minDiskFree>
        <markerName>.stfolder</markerName>
        <versioning type="simple"><param key="keep" val="5"></param><cleanupIntervalS>3600</cleanupIntervalS></versioning>
    </folder>
    <folder id="reports" path="/r/data/reports" fsWatcherDelayS="10"/>
    <folder id="moved" path="/r/data/old-place" fsWatcherDelayS="10"/>
    <device id="%1" name="node1"><address>dynamic</address></device>
    <device id="%2" name="node2"><address>tcp://10.99.0.2:22000</address></device>
    <gui enabled="true" tls="false" debugging="false">
        <address>0.0.0.0:8080</address>
        <apikey>abc</apikey>
        <insecureAdminAccess>true</insecureAdminAccess>
    </gui>
    <options>
        <globalAnnounceEnabled>true</globalAnnounceEnabled>
        <localAnnounceEnabled>true</localAnnounceEnabled>
        <relaysEnabled>true</relaysEnabled>
        <natEnabled>true</natEnabled>
        <urAccepted>0</urAccepted>
        <autoUpgradeIntervalH>12</autoUpgradeIntervalH>
        <crashReportingEnabled>true</crashReportingEnabled>
    </options>
    <defaults><folder id="" path="~" fsWatcherDelayS="10"/></defaults>
</configuration>)")
        .arg(kOwn, kOldPeer);
}

// The folder "new" has no counterpart in keptConfig(), so it shows whether a start adds folders.
// The keep command, the days to keep and closedNetwork stay at the defaults of SStartConfig; tests
// that need other values set them on the returned copy.
SStartConfig startConfig() {
    SStartConfig start;
    start.ownDeviceId = kOwn;
    start.folders = {{"docs", "/r/data/docs"}, {"moved", "/r/data/new-place"}, {"new", "/r/new"}};
    start.watchDelayS = 2;
    start.guiAddress = "127.0.0.1:8384";
    start.guiUser = "vantrel";
    start.guiPasswordHash = "$2a$10$hash";
    return start;
}

class StartConfigTest : public ::testing::Test {
protected:
    // Parses the kept configuration anew and edits it in place. The returned root is a handle into
    // the tree of m_config, not a copy. The parse is checked with EXPECT_TRUE because googletest's
    // ASSERT macros need a function that returns void.
    QDomElement applied(const SStartConfig& start = startConfig()) {
        EXPECT_TRUE(m_config.setContent(keptConfig()));
        applyStartConfig(m_config, start);
        return m_config.documentElement();
    }

    // Looks at direct children only, so the folder under "defaults" is not counted among the
    // root's folders. A child without the attribute still adds an empty string, so comparing with
    // a list of one also proves that there is exactly one such child.
    static QStringList attributes(const QDomElement& parent, const QString& child,
                                  const QString& attribute) {
        QStringList values;
        for (QDomElement e = parent.firstChildElement(child); !e.isNull();
             e = e.nextSiblingElement(child)) {
            values << e.attribute(attribute);
        }
        return values;
    }

    // The kept folder's and the defaults' versioning: its type and its one parameter.
    static void expectVersioning(const QDomElement& root, const QString& type, const QString& key,
                                 const QString& value) {
        for (const QDomElement& folder :
             {root.firstChildElement("folder"),
              root.firstChildElement("defaults").firstChildElement("folder")}) {
            const QDomElement versioning = folder.firstChildElement("versioning");
            EXPECT_EQ(versioning.attribute("type"), type);
            EXPECT_EQ(attributes(versioning, "param", "key"), QStringList{key});
            EXPECT_EQ(attributes(versioning, "param", "val"), QStringList{value});
            // An edit that appended a second versioning element would pass the checks above, which
            // read only the first.
            EXPECT_EQ(folder.elementsByTagName("versioning").size(), 1);
        }
    }

    // A missing parent or child gives a null element, whose text is empty, so a setting that was
    // never written fails the comparison instead of crashing.
    static QString text(const QDomElement& root, const QString& parent, const QString& child) {
        return root.firstChildElement(parent).firstChildElement(child).text();
    }

    QDomDocument m_config;
};

// The old peer must go from two places: the list of devices at the root and the list of devices
// that the folder is shared with.
TEST_F(StartConfigTest, OnlyThisNodesDeviceStays) {
    const QDomElement root = applied();
    EXPECT_EQ(attributes(root, "device", "id"), QStringList{kOwn});
    EXPECT_EQ(attributes(root.firstChildElement("folder"), "device", "id"), QStringList{kOwn});
}

// A folder left out would be shared with old peers until the push; one whose path
// changed would take the new directory's missing files for deletions.
TEST_F(StartConfigTest, AFolderStaysOnlyWithItsIdAndPath) {
    const QDomElement root = applied();
    // "reports" goes because the start does not list it, "moved" because /r/data/old-place is not
    // /r/data/new-place. "new" is not added either: a start only keeps or drops folders.
    EXPECT_EQ(attributes(root, "folder", "id"), QStringList{"docs"});
    EXPECT_EQ(attributes(root, "folder", "path"), QStringList{"/r/data/docs"});
}

TEST_F(StartConfigTest, KeptFoldersAndTheDefaultsGetTheWatchDelay) {
    const QDomElement root = applied();
    EXPECT_EQ(attributes(root, "folder", "fsWatcherDelayS"), QStringList{"2"});
    // The kept folder already had the watcher on, so this checks that changing the delay from 10
    // to 2 does not disturb it.
    EXPECT_EQ(attributes(root, "folder", "fsWatcherEnabled"), QStringList{"true"});
    EXPECT_EQ(attributes(root.firstChildElement("defaults"), "folder", "fsWatcherDelayS"),
              QStringList{"2"});
}

// Syncthing never makes this marker by itself, so a folder whose directory was lost
// stops instead of sending its missing files as deletions (FolderGuard.h).
TEST_F(StartConfigTest, KeptFoldersAndTheDefaultsGetTheServicesMarker) {
    const QDomElement root = applied();
    for (const QDomElement& folder :
         {root.firstChildElement("folder"),
          root.firstChildElement("defaults").firstChildElement("folder")}) {
        EXPECT_EQ(folder.firstChildElement("markerName").text(), ".stfolder/vantrel-whole");
        // The kept folder comes with the marker ".stfolder" and the defaults with none, so one is
        // replaced and the other created; the count below rules out a second element beside the
        // old one.
        EXPECT_EQ(folder.elementsByTagName("markerName").size(), 1);
    }
}

// A receive-only folder is a rebuild cut short: made send-receive by the first push, it
// would send the files still missing as deletions.
TEST_F(StartConfigTest, AReceiveOnlyFolderIsDroppedAndASendReceiveOneStays) {
    ASSERT_TRUE(m_config.setContent(keptConfig()));
    // Taken before the start is applied, but still valid afterwards: it refers to the same tree,
    // so the changes below reach m_config and the last check sees the result.
    QDomElement root = m_config.documentElement();
    for (QDomElement folder = root.firstChildElement("folder"); !folder.isNull();
         folder = folder.nextSiblingElement("folder")) {
        // "docs" would stay by its id and path, so only its type can be the reason that it goes.
        folder.setAttribute("type",
                            folder.attribute("id") == "docs" ? "receiveonly" : "sendreceive");
    }
    SStartConfig start = startConfig();
    // With its path now listed, "reports" meets every condition. "moved" is send-receive too, but
    // still fails by its path.
    start.folders["reports"] = "/r/data/reports";
    EXPECT_EQ(applyStartConfig(m_config, start), std::set<std::string>{"reports"})
        << "the folders whose index Syncthing keeps";
    EXPECT_EQ(attributes(root, "folder", "id"), QStringList{"reports"});
}

// Folders pushed later take their versioning from the defaults; a kept folder keeps
// nothing of an earlier versioning but Syncthing's own members.
TEST_F(StartConfigTest, KeptFoldersAndTheDefaultsKeepEveryVersionThroughTheKeepCommand) {
    SStartConfig start = startConfig();
    // The space and the apostrophe test the quoting. Inside single quotes a shell cannot escape an
    // apostrophe, so the expected command closes the quotes, adds \' and opens them again.
    start.keepCommand = "/opt/it's here/app/bin/vantrel-keep";
    const QDomElement root = applied(start);
    // Syncthing splits the command into words as a shell would, then fills them in.
    expectVersioning(root, "external", "command",
                     "'/opt/it'\\''s here/app/bin/vantrel-keep' %FOLDER_PATH% %FILE_PATH%");
    // The 3600 comes from keptConfig(): the type and the parameter are replaced, while the
    // element's other children stay.
    EXPECT_EQ(text(root.firstChildElement("folder"), "versioning", "cleanupIntervalS"), "3600");
}

// Without the keep command Syncthing's trash can keeps the last version per path.
TEST_F(StartConfigTest, WithoutTheKeepCommandTheTrashCanKeepsForTheSetDays) {
    // The kept type "simple" with keep=5 must be gone. startConfig() sets no number of days, so
    // the 30 is the default.
    expectVersioning(applied(), "trashcan", "cleanoutDays", "30");
}

TEST_F(StartConfigTest, ZeroKeepDaysTurnsVersioningOff) {
    SStartConfig start = startConfig();
    // Zero days wins over the keep command set below, which alone would give external versioning.
    start.keepDeletedDays = 0;
    start.keepCommand = "/opt/vantrel/app/bin/vantrel-keep";
    const QDomElement root = applied(start);
    for (const QDomElement& folder :
         {root.firstChildElement("folder"),
          root.firstChildElement("defaults").firstChildElement("folder")}) {
        const QDomElement versioning = folder.firstChildElement("versioning");
        // The type must be absent, not just empty. The check also holds where there is no
        // versioning element at all, since a null element has no attributes.
        EXPECT_FALSE(versioning.hasAttribute("type"));
        EXPECT_TRUE(versioning.firstChildElement("param").isNull());
    }
}

TEST_F(StartConfigTest, ClosedNetworkOptionsAreInForceFromTheStart) {
    const QDomElement root = applied();
    EXPECT_EQ(text(root, "options", "globalAnnounceEnabled"), "false");
    // Local discovery stays on even in a closed network; only what reaches beyond it is turned
    // off.
    EXPECT_EQ(text(root, "options", "localAnnounceEnabled"), "true");
    EXPECT_EQ(text(root, "options", "relaysEnabled"), "false");
    EXPECT_EQ(text(root, "options", "natEnabled"), "false");
    EXPECT_EQ(text(root, "options", "crashReportingEnabled"), "false");
    // In Syncthing 0 means that the user has not yet decided about usage reports and -1 that they
    // are declined.
    EXPECT_EQ(text(root, "options", "urAccepted"), "-1");
    EXPECT_EQ(text(root, "options", "autoUpgradeIntervalH"), "0");
    // The old element must be changed in place; with a second one the checks above would still
    // read the first.
    EXPECT_EQ(root.firstChildElement("options").elementsByTagName("relaysEnabled").size(), 1);
}

// keptConfig() has no such option, so this also shows that a missing element is created.
TEST_F(StartConfigTest, ADeviceAwayIsDialledAgainWithinSeconds) {
    EXPECT_EQ(text(applied(), "options", "reconnectionIntervalS"), "5");
}

TEST_F(StartConfigTest, OpenNetworkLeavesTheOptionsAlone) {
    SStartConfig start = startConfig();
    // The expected values are those of keptConfig(), which a closed network would turn to false.
    start.closedNetwork = false;
    const QDomElement root = applied(start);
    EXPECT_EQ(text(root, "options", "globalAnnounceEnabled"), "true");
    EXPECT_EQ(text(root, "options", "relaysEnabled"), "true");
}

TEST_F(StartConfigTest, GuiListensOnLoopbackAndAsksForTheUnknownPassword) {
    const QDomElement root = applied();
    EXPECT_EQ(text(root, "gui", "address"), "127.0.0.1:8384");
    EXPECT_EQ(text(root, "gui", "user"), "vantrel");
    EXPECT_EQ(text(root, "gui", "password"), "$2a$10$hash");
    EXPECT_EQ(text(root, "gui", "insecureAdminAccess"), "false");
    EXPECT_EQ(root.firstChildElement("gui").attribute("tls"), "false");
}

TEST_F(StartConfigTest, AFreshConfigurationGetsTheSameSettings) {
    // With no options, gui or defaults to edit, each of these parents has to be created before its
    // settings can be written.
    ASSERT_TRUE(m_config.setContent(QString("<configuration version=\"36\"/>")));
    applyStartConfig(m_config, startConfig());
    const QDomElement root = m_config.documentElement();
    EXPECT_EQ(text(root, "options", "relaysEnabled"), "false");
    EXPECT_EQ(text(root, "gui", "user"), "vantrel");
    EXPECT_EQ(attributes(root.firstChildElement("defaults"), "folder", "fsWatcherDelayS"),
              QStringList{"2"});
}

TEST(UnknowablePasswordHashTest, IsBcryptShapedAndNewEachTime) {
    const std::string first = unknowablePasswordHash();
    // A bcrypt hash has 60 characters: the 7 of "$2a$10$", then 22 of salt and 31 of digest, which
    // make the 53 matched here.
    const QRegularExpression bcrypt("^\\$2a\\$10\\$[./A-Za-z0-9]{53}$");
    EXPECT_TRUE(bcrypt.match(QString::fromStdString(first)).hasMatch()) << first;
    EXPECT_NE(first, unknowablePasswordHash());
}

}  // namespace

// A disk that takes no more than a few bytes (a file size limit stands in for a full
// disk): the write fails and the configuration Syncthing has stays whole, never
// replaced by a truncated one.
TEST(WriteStartConfigTest, AWriteThatDoesNotFitLeavesTheConfigurationWhole) {
    const std::string dir = ::testing::TempDir() + "/start-config-full";
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/config.xml";
    // These 82 bytes are written before the limit of 64 is set, so the file in place is already
    // larger than any file that can be written under it.
    const std::string original =
        "<configuration version=\"36\"><folder id=\"docs\" path=\"/data/docs\"/></configuration>\n";
    // The temporary stream closes at the end of this statement, so the content is on file before
    // the limit applies.
    std::ofstream(path) << original;
    SStartConfig start;
    start.folders = {{"docs", "/data/docs"}};

    struct rlimit saved {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // By default SIGXFSZ ends the process when a write passes the limit; ignored, it lets the
    // write fail with an error that the code can report.
    const auto savedHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered. A process without privileges could not raise a lowered hard
    // limit again. The limit holds for the whole process, so it is lifted right after the call,
    // before the expectations write any output of their own.
    small.rlim_cur = 64;
    ::setrlimit(RLIMIT_FSIZE, &small);
    std::set<std::string> kept;
    std::string error;
    const bool written = writeStartConfig(QString::fromStdString(path), start, kept, error);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, savedHandler);

    EXPECT_FALSE(written);
    // The caller learns the reason from this text, so a bare false is not enough.
    EXPECT_NE(error.find("cannot be written"), std::string::npos) << error;
    std::ifstream in(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
              original);
    std::filesystem::remove_all(dir);
}
