// The folder guard: the verdict on a folder's directory, what the service finds on disk,
// and the guard itself against an in-process stand-in for Syncthing's REST interface
// (its folder list, its folder status and the calls a rebuild makes), with a clock the
// test moves.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "MngThreadTestSupport.h"
#include "RecordedAlarm.h"
#include "SyncthingFolderStandIn.h"
#include "node/NodeLayout.h"
#include "node/ServiceRequests.h"
#include "rest/JsonObjectMapper.h"
#include "rest/SynctingRestOp.h"
#include "syncthing/folders/FolderGuard.h"
#include "tests/testutils/FakeHttpServer.h"
#include "tests/testutils/TempRoot.h"

namespace syncthing_test {
namespace {

using syncthing_test::operator<<;

using testutils::FakeHttpServer;
using testutils::FakeResponse;
using testutils::RecordedRequest;
using Clock = CFolderGuard::Clock;
namespace fs = std::filesystem;

// Gives the verdicts as text, so that a failing case prints names instead of numbers. The switch
// has no default, which lets a compiler warn about an enumerator left out; the "?" is for a value
// outside the enumeration.
const char* verdictName(FolderVerdict verdict) {
    switch (verdict) {
        case FolderVerdict::Whole:
            return "Whole";
        case FolderVerdict::Fresh:
            return "Fresh";
        case FolderVerdict::Lost:
            return "Lost";
        case FolderVerdict::Fault:
            return "Fault";
        case FolderVerdict::Unknown:
            return "Unknown";
    }
    return "?";
}

// ---------------------------------------------------------------------------------------
// judgeFolder

enum class Marker { None, StfolderOnly, Own };  // the service's marker lies in .stfolder
// Empty means nothing beside Syncthing's own entries, which is how lookAtFolder counts too. That
// is why it can go together with a .stfolder or even the marker.
enum class Content { Empty, HoldsFiles };

SFolderLook directory(Marker marker, Content content) {
    SFolderLook look;
    look.exists = true;
    look.isDirectory = true;
    // The marker lies inside .stfolder, so Own sets both flags, while StfolderOnly sets the legacy
    // one alone.
    look.marked = marker == Marker::Own;
    look.legacyMarked = marker != Marker::None;
    look.empty = content == Content::Empty;
    return look;
}

// Relies on a default SFolderLook standing for a path where nothing exists.
SFolderLook missing() { return SFolderLook{}; }

// Leaves isDirectory at its default, so the look says that something is there but that it is no
// directory.
SFolderLook fileInPlace() {
    SFolderLook look;
    look.exists = true;
    return look;
}

struct JudgeCase {
    const char* name;
    SFolderLook look;
    // Nothing and zero must stay apart: for an empty unmarked directory, nothing gives Unknown, 0
    // gives Fresh and 12 gives Lost.
    std::optional<std::int64_t> indexedFiles;  // nothing: Syncthing did not say
    FolderVerdict expected;
};

class JudgeFolderTest : public ::testing::TestWithParam<JudgeCase> {};

TEST_P(JudgeFolderTest, Verdict) {
    const JudgeCase& c = GetParam();
    EXPECT_STREQ(verdictName(judgeFolder(c.look, c.indexedFiles)), verdictName(c.expected));
}

// Neighbouring cases differ in one input, to show what decides. The marker wins without the index,
// and a .stfolder beside files is Fresh without it too. Stray files with no .stfolder do not help:
// with 12 files indexed the folder is Lost.
INSTANTIATE_TEST_SUITE_P(
    FolderGuard, JudgeFolderTest,
    ::testing::Values(
        JudgeCase{"MarkedIsWholeWhateverTheIndex", directory(Marker::Own, Content::Empty),
                  std::nullopt, FolderVerdict::Whole},
        JudgeCase{"DirectoryMissingWithFilesIndexed", missing(), 12, FolderVerdict::Lost},
        // Nothing to lose and no directory to mark: Syncthing's own error stands.
        JudgeCase{"DirectoryMissingWithNothingIndexed", missing(), 0, FolderVerdict::Fault},
        JudgeCase{"DirectoryMissingIndexUnknown", missing(), std::nullopt, FolderVerdict::Unknown},
        JudgeCase{"FileWhereTheDirectoryShouldBe", fileInPlace(), 12, FolderVerdict::Fault},
        // A replaced disk, or a mount point whose disk is not mounted.
        JudgeCase{"EmptyDirectoryWithFilesIndexed", directory(Marker::None, Content::Empty), 12,
                  FolderVerdict::Lost},
        // Syncthing's advice for its own error: it must not bring the loss back.
        JudgeCase{"HandMadeStfolderInAnEmptyDirectory",
                  directory(Marker::StfolderOnly, Content::Empty), 12, FolderVerdict::Lost},
        JudgeCase{"EarlierReleasesFolderHoldingFilesNeedsNoIndex",
                  directory(Marker::StfolderOnly, Content::HoldsFiles), std::nullopt,
                  FolderVerdict::Fresh},
        JudgeCase{"StrayFilesWithoutAnyMarker", directory(Marker::None, Content::HoldsFiles), 12,
                  FolderVerdict::Lost},
        JudgeCase{"NewReplicaWithNothingIndexed", directory(Marker::None, Content::Empty), 0,
                  FolderVerdict::Fresh},
        JudgeCase{"IndexUnknown", directory(Marker::None, Content::Empty), std::nullopt,
                  FolderVerdict::Unknown}),
    CaseName());

// ---------------------------------------------------------------------------------------
// lookAtFolder

// What lookAtFolder found, in words: the fields that mean something for what it found.
std::string describe(const SFolderLook& look) {
    if (!look.exists) return "missing";
    if (!look.isDirectory) return "not a directory";
    // The words are added in a fixed order, and the expected texts have to follow it, as in
    // "directory .stfolder marked empty".
    std::string text = "directory";
    if (look.legacyMarked) text += " .stfolder";
    if (look.marked) text += " marked";
    if (look.empty) text += " empty";
    return text;
}

struct LookCase {
    const char* name;
    // Below the parent of the folder "docs"; a trailing '/' makes a directory.
    std::vector<std::string> entries;
    std::string expected;
};

class LookAtFolderTest : public ::testing::TestWithParam<LookCase> {
protected:
    testutils::TempRoot m_root;
};

// Builds the listed entries in a temporary root of its own, then compares the whole description,
// so a flag set by mistake fails the case as well as one that is missing.
TEST_P(LookAtFolderTest, FindsWhatTheDirectoryHolds) {
    const fs::path parent = m_root.dataDir();
    for (const std::string& entry : GetParam().entries) {
        const fs::path path = parent / entry;
        // Reads the last character, so an entry must not be an empty string.
        if (entry.back() == '/') {
            fs::create_directories(path);
        } else {
            // An entry such as docs/.stfolder/vantrel-whole names only the file; the directories
            // above it are made here, because opening a stream does not create them.
            fs::create_directories(path.parent_path());
            ASSERT_TRUE(std::ofstream(path) << "content");
        }
    }
    EXPECT_EQ(describe(lookAtFolder((parent / "docs").string())), GetParam().expected);
}

// A file inside .stversions leaves the folder empty, while a stray directory makes it non-empty
// even with nothing in it. The entry "docs" without a slash becomes a regular file in the folder's
// own place.
INSTANTIATE_TEST_SUITE_P(
    FolderGuard, LookAtFolderTest,
    ::testing::Values(LookCase{"Missing", {}, "missing"},
                      LookCase{"EmptyDirectory", {"docs/"}, "directory empty"},
                      LookCase{"OnlySyncthingsOwnEntriesCountAsEmpty",
                               {"docs/.stfolder/", "docs/.stignore", "docs/.stversions/old.txt"},
                               "directory .stfolder empty"},
                      LookCase{"StrayFileIsNotEmpty",
                               {"docs/.stfolder/", "docs/notes.txt"},
                               "directory .stfolder"},
                      LookCase{"StrayDirectoryIsNotEmpty", {"docs/photos/"}, "directory"},
                      LookCase{"MarkerPresent",
                               {"docs/.stfolder/vantrel-whole"},
                               "directory .stfolder marked empty"},
                      LookCase{"RegularFileInPlaceOfTheDirectory", {"docs"}, "not a directory"}),
    CaseName());

// ---------------------------------------------------------------------------------------
// CFolderGuard

const int kRaise = qor_idlfile::ALM_STYLE_DEFAULT;
const int kClear = qor_idlfile::ALM_STYLE_CLEAR;

// The raised and the cleared alarm differ in style alone: the clear has to repeat the code, tag
// and text of the raise.
const Alarm kDocsLost{1068, kRaise, "node1_folderLost_docs", "同步目录丢失 node1(desc)docs"};
const Alarm kDocsFound{1068, kClear, "node1_folderLost_docs", "同步目录丢失 node1(desc)docs"};

const std::string kMakeReceiveOnly = "PATCH /rest/config/folders/docs {\"type\":\"receiveonly\"}";
const std::string kScan = "POST /rest/db/scan?folder=docs ";
const std::string kRevert = "POST /rest/db/revert?folder=docs ";
const std::string kMakeSendReceive = "PATCH /rest/config/folders/docs {\"type\":\"sendreceive\"}";

// A guard of the folder "docs", an empty directory to begin with, raising into m_alarms.
class FolderGuardTest : public ::testing::Test {
protected:
    FolderGuardTest() : m_dir(m_root.dataDir() + "/sync/docs") {
        fs::create_directories(m_dir);
        // The requests directory has to exist beforehand, since requestRebuild only opens a file
        // in it.
        EXPECT_TRUE(makeServiceRequestsDir(m_root.dataDir()));
        // Stores each alarm in the order it came, so the tests can compare the whole history and
        // notice a repeated raise or clear.
        auto sink = [this](qor_service::enAlarmStatus status, qor_idlfile::enAlmStyle style,
                           std::string keyIdTag, std::string text) {
            m_alarms.push_back({status, style, keyIdTag, text});
            return true;
        };
        SSyncthingApi api{std::make_shared<CSynctingRestOp>("127.0.0.1", m_syncthing.port(),
                                                            std::chrono::milliseconds(800)),
                          std::make_shared<CJsonObjectMapper>(), kApiKey};
        m_guard = std::make_unique<CFolderGuard>(
            CAlarmTexts("node1", "desc"), sink, api,
            std::map<std::string, std::string>{{"docs", m_dir}}, m_root.dataDir());
    }

    // Time is handed in and not waited for: a cycle at second 200 runs at once. The tests pass
    // seconds that only grow.
    void cycleAt(int seconds) { m_guard->onCycle(m_start + std::chrono::seconds(seconds)); }

    // Both ends are included, so 1 to 9 makes nine cycles. If the end lies before the start, as in
    // 1 to 0, no cycle runs.
    void cyclesFromTo(int from, int to) {
        for (int second = from; second <= to; ++second) cycleAt(second);
    }

    // Put together with the service's own layout and naming functions, so the file lies where the
    // guard looks for a request.
    std::string rebuildRequest() const {
        return CNodeLayout(m_root.dataDir()).requestsDir() + "/" +
               serviceRequestName(RequestKind::Rebuild, "docs");
    }

    // The file stays empty: its being there under this name is the request.
    void requestRebuild() const { ASSERT_TRUE(std::ofstream(rebuildRequest())); }

    void putFile(const std::string& relPath) const {
        const fs::path path = fs::path(m_dir) / relPath;
        fs::create_directories(path.parent_path());
        ASSERT_TRUE(std::ofstream(path) << "content");
    }

    bool marked() const { return fs::exists(fs::path(m_dir) / kFolderMarker); }

    // Syncthing's index holds files of docs that its empty directory lacks.
    void loseDocs() {
        // 12 indexed files, an idle folder and nothing to revert, against a directory without any
        // file.
        m_syncthing.hold("docs", HeldFolder{12, "idle", 0});
        cycleAt(0);
        // A failed ASSERT leaves only this helper; the test that called it runs on.
        ASSERT_EQ(m_alarms, std::vector<Alarm>{kDocsLost});
    }

    testutils::TempRoot m_root;
    const std::string m_dir;
    SyncthingStandIn m_syncthing;
    std::vector<Alarm> m_alarms;
    const Clock::time_point m_start = Clock::now();
    std::unique_ptr<CFolderGuard> m_guard;
};

// What may be done to a lost folder's directory that must not end its loss.
struct StillLostCase {
    const char* name;
    std::vector<std::string> files;  // put into the directory after the loss was found
};

class StillLostTest : public FolderGuardTest,
                      public ::testing::WithParamInterface<StillLostCase> {};

// The files arrive only after the loss was raised. Thirty more cycles must then add no second
// alarm, no marker and no call that changes anything in Syncthing.
TEST_P(StillLostTest, RaisesOnceHoweverManyChecksFollowAndWritesNoMarker) {
    loseDocs();
    for (const std::string& file : GetParam().files) putFile(file);
    cyclesFromTo(1, 30);

    EXPECT_EQ(m_alarms, std::vector<Alarm>{kDocsLost});
    EXPECT_TRUE(m_guard->lost("docs"));
    EXPECT_FALSE(marked());
    EXPECT_TRUE(m_syncthing.changes().empty()) << "no scan of a lost folder";
}

// The cases put in only entries that count as empty. With another file beside .stfolder,
// judgeFolder would answer Fresh.
INSTANTIATE_TEST_SUITE_P(
    FolderGuard, StillLostTest,
    ::testing::Values(StillLostCase{"NothingDone", {}},
                      // Syncthing's own advice for its "folder marker missing".
                      StillLostCase{"HandMadeStfolder", {".stfolder/.keep"}},
                      StillLostCase{"HandMadeStfolderAndIgnoreFile", {".stfolder/x", ".stignore"}}),
    CaseName());

// Nothing can be lost by marking the folder: the marker is written and Syncthing told.
struct FreshCase {
    const char* name;
    std::optional<HeldFolder> held;  // nothing: Syncthing does not hold the folder yet
    std::vector<std::string> files;
    // 1 when the list already shows that the folder is not held, 2 when its status has to be read
    // as well, and 0 when the look at the disk settles it.
    std::size_t readsOfSyncthing;  // its folder list, and the folder's status if it holds it
};

class FreshFolderTest : public FolderGuardTest, public ::testing::WithParamInterface<FreshCase> {};

// The first cycle has to do everything: write the marker, ask for one scan and raise nothing.
TEST_P(FreshFolderTest, GetsItsMarkerAndAScanWithoutAlarm) {
    const FreshCase& c = GetParam();
    if (c.held) m_syncthing.hold("docs", *c.held);
    for (const std::string& file : c.files) putFile(file);
    cycleAt(0);

    EXPECT_TRUE(marked());
    EXPECT_EQ(m_syncthing.changes(), std::vector<std::string>{kScan});
    EXPECT_TRUE(m_alarms.empty());
    // Counted before the later cycles run, so the number belongs to the first check alone.
    EXPECT_EQ(m_syncthing.readsOf("/rest/"), c.readsOfSyncthing);

    // From here the marker makes the folder whole; marking it again would show as a second scan.
    cyclesFromTo(1, 20);
    EXPECT_EQ(m_syncthing.changes().size(), 1u) << "marked once";
}

// In the last case 12 files are indexed and yet nothing is read, because .stfolder beside
// report.txt is Fresh whatever the index holds.
INSTANTIATE_TEST_SUITE_P(FolderGuard, FreshFolderTest,
                         ::testing::Values(FreshCase{"NotHeldBySyncthing", std::nullopt, {}, 1},
                                           FreshCase{
                                               "HeldWithNoFiles", HeldFolder{0, "idle", 0}, {}, 2},
                                           FreshCase{"EarlierReleasesFolderHoldingFiles",
                                                     HeldFolder{12, "idle", 0},
                                                     {".stfolder/.keep", "report.txt"},
                                                     0}),
                         CaseName());

// Unless Syncthing says what its index holds, an unmarked folder is neither marked nor
// alarmed: a folder status that did not come must not pass for an empty index.
struct SilenceCase {
    const char* name;
    // One function switches the same fault on and off, so each case recovers from exactly the
    // silence it caused.
    std::function<void(SyncthingStandIn&, bool)> silence;  // true: silent, false: answers
};

class UnansweredCheckTest : public FolderGuardTest,
                            public ::testing::WithParamInterface<SilenceCase> {};

// Eleven silent cycles must leave no trace, neither an alarm nor a marker. After that the loss
// must be raised exactly once, at whichever of the five answered cycles the check comes.
TEST_P(UnansweredCheckTest, DecidesNothingUntilSyncthingAnswers) {
    m_syncthing.hold("docs", HeldFolder{12, "idle", 0});
    GetParam().silence(m_syncthing, true);
    cyclesFromTo(0, 10);
    EXPECT_TRUE(m_alarms.empty());
    EXPECT_FALSE(marked());

    GetParam().silence(m_syncthing, false);
    cyclesFromTo(11, 15);
    EXPECT_EQ(m_alarms, std::vector<Alarm>{kDocsLost});
}

// The second case is the subtler one: the folder list still answers that docs is held, and only
// the number of its files is missing. Taking that for zero would mark a lost folder as new.
INSTANTIATE_TEST_SUITE_P(
    FolderGuard, UnansweredCheckTest,
    ::testing::Values(SilenceCase{"EveryCallAnswers500",
                                  [](SyncthingStandIn& syncthing, bool silent) {
                                      syncthing.setFailure(silent ? 500 : 200);
                                  }},
                      SilenceCase{"FolderStatusAnswers500",
                                  [](SyncthingStandIn& syncthing, bool silent) {
                                      syncthing.setStatusFailure(silent ? 500 : 200);
                                  }}),
    CaseName());

// The disk mounted again: its marker is back, and with it the folder.
TEST_F(FolderGuardTest, MarkerPutBackClearsOnceAndSyncthingIsAskedNoMore) {
    loseDocs();
    cyclesFromTo(1, 9);
    putFile(kFolderMarker);
    // Read before the next cycle runs. A marked folder is judged from the disk alone, so the count
    // must still be the same 31 cycles later.
    const std::size_t readsBefore = m_syncthing.readsOf("/rest/");
    cyclesFromTo(10, 40);

    EXPECT_EQ(m_alarms, (std::vector<Alarm>{kDocsLost, kDocsFound}));
    EXPECT_FALSE(m_guard->lost("docs"));
    EXPECT_EQ(m_syncthing.readsOf("/rest/"), readsBefore);
    EXPECT_TRUE(m_syncthing.changes().empty());
}

// The second call finds nothing raised any more and must stay silent, or the same alarm would be
// cleared twice.
TEST_F(FolderGuardTest, ClearRaisedClearsWhatIsRaisedOnce) {
    loseDocs();
    m_guard->clearRaised();
    m_guard->clearRaised();
    EXPECT_EQ(m_alarms, (std::vector<Alarm>{kDocsLost, kDocsFound}));
}

TEST_F(FolderGuardTest, RebuildTakesItsStepsInOrderAcrossCyclesAndEndsTheLoss) {
    loseDocs();
    // Replaces the idle folder from loseDocs with one that is scanning and has 12 items to revert,
    // which makes the rebuild wait at both of its stops.
    m_syncthing.hold("docs", HeldFolder{12, "scanning", 12});
    requestRebuild();

    cycleAt(1);
    EXPECT_FALSE(fs::exists(rebuildRequest())) << "taken";
    // Receive-only has to come before the scan. The scan finds 12 indexed files missing, and a
    // folder that still sends would pass them on to the peers as deletions.
    EXPECT_EQ(m_syncthing.changes(), (std::vector<std::string>{kMakeReceiveOnly, kScan}));
    EXPECT_TRUE(marked());
    EXPECT_TRUE(m_guard->rebuilding());

    cyclesFromTo(2, 4);
    EXPECT_EQ(m_syncthing.changes().size(), 2u) << "no revert before the scan is done";

    // The state is the only thing that changes, so it alone must set off the revert in the next
    // cycle.
    m_syncthing.setState("docs", "idle");
    cycleAt(5);
    EXPECT_EQ(m_syncthing.changes(), (std::vector<std::string>{kMakeReceiveOnly, kScan, kRevert}));

    // The revert was asked for, but 12 items still count as local changes, and seven cycles must
    // not move the rebuild on.
    cyclesFromTo(6, 12);
    EXPECT_EQ(m_syncthing.changes().size(), 3u)
        << "send-receive would send what is left to revert as deletions";
    EXPECT_TRUE(m_guard->rebuilding());
    EXPECT_EQ(m_alarms, std::vector<Alarm>{kDocsLost}) << "lost until the end";

    // With nothing left to revert, one cycle returns the folder to send-receive, ends the rebuild
    // and clears the alarm.
    m_syncthing.setReceiveOnlyItems("docs", 0);
    cycleAt(13);
    EXPECT_EQ(m_syncthing.changes(),
              (std::vector<std::string>{kMakeReceiveOnly, kScan, kRevert, kMakeSendReceive}));
    EXPECT_FALSE(m_guard->rebuilding());
    EXPECT_EQ(m_alarms, (std::vector<Alarm>{kDocsLost, kDocsFound}));

    // The request was taken in the first cycle, so nothing may start a second rebuild or repeat
    // the last step.
    cyclesFromTo(14, 30);
    EXPECT_EQ(m_syncthing.changes().size(), 4u);
    EXPECT_EQ(m_alarms.size(), 2u);
}

// Syncthing goes silent during a rebuild. A marker left behind would pass the folder for
// whole while its missing files may still be local changes of a receive-only folder.
struct GiveUpCase {
    const char* name;
    // Cycles run before the server stops: 0 means no step got an answer, 1 that the folder is
    // receive-only and its scan asked for, 2 that the revert was asked for too.
    int answeredSteps;
    bool someFilesFetched;  // by the pull after the revert
};

class RebuildGivenUpTest : public FolderGuardTest,
                           public ::testing::WithParamInterface<GiveUpCase> {};

TEST_P(RebuildGivenUpTest, AfterSixtyUnansweredStepsLeavesTheFolderLost) {
    const GiveUpCase& c = GetParam();
    loseDocs();
    // Idle from the start, so the second cycle can already revert, while the 12 items keep the
    // rebuild from finishing.
    m_syncthing.hold("docs", HeldFolder{12, "idle", 12});
    requestRebuild();
    cyclesFromTo(1, c.answeredSteps);
    // A fetched file makes the directory non-empty, and judgeFolder calls a .stfolder beside files
    // Fresh. This case checks that the folder does not get its marker back that way.
    if (c.someFilesFetched) putFile("report.txt");
    m_syncthing.server().stop();

    const int silentFrom = c.answeredSteps + 1;
    // Runs one silent cycle fewer than the limit, and the cycle after it reaches the limit. With a
    // limit of 60 and two answered steps, cycles 3 to 61 are 59 silent ones and cycle 62 is the
    // sixtieth.
    cyclesFromTo(silentFrom, silentFrom + CFolderRebuild::kMostUnanswered - 2);
    EXPECT_TRUE(m_guard->rebuilding());
    cycleAt(silentFrom + CFolderRebuild::kMostUnanswered - 1);
    EXPECT_FALSE(m_guard->rebuilding());

    // Goes on well past the end of the rebuild: the folder has to stay lost and unmarked, with no
    // second alarm and no clear.
    cyclesFromTo(silentFrom + CFolderRebuild::kMostUnanswered, 200);
    EXPECT_EQ(m_alarms, std::vector<Alarm>{kDocsLost});
    EXPECT_TRUE(m_guard->lost("docs"));
    EXPECT_FALSE(marked());
}

// The silence begins at three different points: before any step, after the folder became
// receive-only, and after the revert with part of the files already back.
INSTANTIATE_TEST_SUITE_P(FolderGuard, RebuildGivenUpTest,
                         ::testing::Values(GiveUpCase{"SilentFromTheStart", 0, false},
                                           GiveUpCase{"SilentOnceReceiveOnly", 1, false},
                                           GiveUpCase{"SilentAfterTheRevert", 2, true}),
                         CaseName());

}  // namespace
}  // namespace syncthing_test
