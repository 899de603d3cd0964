// A folder that Syncthing starts without an index while its directory holds this
// node's earlier files: which folders catch up, and the steps against a stand-in for
// Syncthing's REST interface.
#include "MngThreadTestSupport.h"
#include "SyncthingFolderStandIn.h"
#include "rest/JsonObjectMapper.h"
#include "rest/SynctingRestOp.h"
#include "syncthing/folders/FolderCatchUp.h"
#include "syncthing/folders/FolderGuard.h"
#include "tests/testutils/TempRoot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace syncthing_test {
namespace {

namespace fs = std::filesystem;

// One combination of what is known about a folder at the start, with the choice expected for it.
struct SelectionCase {
    const char* name;
    bool held;    // Syncthing's index holds the folder
    bool marked;  // the service's marker is in its directory
    bool files;   // it holds files beside Syncthing's own entries
    bool catchesUp;
};

// The first row is the one that catches up. Each other row changes exactly one of its three
// conditions, which shows that all three are needed.
const SelectionCase kSelectionCases[] = {
    {"EarlierReplicaWithoutIndex", false, true, true, true},
    {"IndexKept", true, true, true, false},
    // Files never shared from here (the first start of a plant): offered as they are.
    {"UnmarkedFiles", false, false, true, false},
    {"MarkedButEmpty", false, true, false, false},
};

class FolderCatchUpSelectionTest : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(FolderCatchUpSelectionTest, OnlyAnEarlierReplicaWithoutIndexCatchesUp) {
    const SelectionCase& c = GetParam();
    testutils::TempRoot root;
    const std::string dir = root.dataDir() + "/sync/docs";
    fs::create_directories(dir);
    if (c.marked) {
        // The directory has to exist before the marker can be written into it.
        ASSERT_TRUE(writeFolderMarker(dir));
    }
    if (c.files) std::ofstream(dir + "/report.txt") << "kept";
    CFolderCatchUp catchUp;
    // begin takes the names of the folders the index holds and a map from folder name to
    // directory; an empty set means the index was lost.
    catchUp.begin(c.held ? std::set<std::string>{"docs"} : std::set<std::string>{},
                  {{"docs", dir}});
    EXPECT_EQ(catchUp.receiveOnly().count("docs") == 1, c.catchesUp);
}

INSTANTIATE_TEST_SUITE_P(Cases, FolderCatchUpSelectionTest, ::testing::ValuesIn(kSelectionCases),
                         [](const ::testing::TestParamInfo<SelectionCase>& param) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, and they must be unique.
                             return std::string(param.param.name);
                         });

// A recorded change is method, path and body joined by spaces. A revert has no body, so the space
// at the end belongs to the string.
const std::string kRevert = "POST /rest/db/revert?folder=docs ";

// "docs" catching up, the stand-in holding it receive-only with 20 local changes.
class FolderCatchUpTest : public ::testing::Test {
protected:
    // m_api needs the port, so m_syncthing must stay declared before it: members are initialised
    // in the order of their declaration.
    FolderCatchUpTest()
        : m_api{std::make_shared<CSynctingRestOp>("127.0.0.1", m_syncthing.port(),
                                                  std::chrono::milliseconds(800)),
                std::make_shared<CJsonObjectMapper>(), kApiKey} {
        const std::string dir = m_root.dataDir() + "/sync/docs";
        fs::create_directories(dir);
        EXPECT_TRUE(writeFolderMarker(dir));
        std::ofstream(dir + "/report.txt") << "kept";
        // Marker and file are on disk by now and the held set is empty, so docs meets all three
        // conditions for catching up.
        m_catchUp.begin({}, {{"docs", dir}});
        HeldFolder docs;
        docs.receiveOnlyTotalItems = 20;
        m_syncthing.hold("docs", docs);
    }

    // Cycles until one reports a folder finished; how many it took, or -1.
    int cyclesToFinish(int most, bool peerConnected = true) {
        for (int cycle = 1; cycle <= most; ++cycle) {
            if (m_catchUp.onCycle(m_api, peerConnected)) return cycle;
        }
        return -1;
    }

    testutils::TempRoot m_root;
    SyncthingStandIn m_syncthing;
    SSyncthingApi m_api;
    CFolderCatchUp m_catchUp;
};

TEST_F(FolderCatchUpTest, RevertsOnceThePeersIndexHoldsStillThenSharesAsUsual) {
    EXPECT_EQ(cyclesToFinish(5), -1);
    EXPECT_TRUE(m_syncthing.changes().empty()) << "no revert before the plant's state is known";

    // The revert needs the same global count in two successive cycles: 12 is seen once, 30 differs
    // from it, and only the second 30 counts as still.
    m_syncthing.setGlobalItems("docs", 12);
    EXPECT_EQ(cyclesToFinish(1), -1);
    m_syncthing.setGlobalItems("docs", 30);
    EXPECT_EQ(cyclesToFinish(1), -1);
    EXPECT_TRUE(m_syncthing.changes().empty()) << "the index was still arriving";
    EXPECT_EQ(cyclesToFinish(1), -1);
    EXPECT_EQ(m_syncthing.changes(), std::vector<std::string>{kRevert});

    // While the files are being fetched there is neither a second revert nor an end, and the
    // folder stays receive-only.
    m_syncthing.setState("docs", "syncing");
    EXPECT_EQ(cyclesToFinish(3), -1);
    EXPECT_EQ(m_syncthing.changes().size(), 1u);
    EXPECT_EQ(m_catchUp.receiveOnly(), std::set<std::string>{"docs"});

    // Both are needed to finish: the folder idle and no receive-only changes left.
    m_syncthing.setState("docs", "idle");
    m_syncthing.setReceiveOnlyItems("docs", 0);
    EXPECT_EQ(cyclesToFinish(1), 1);
    EXPECT_TRUE(m_catchUp.receiveOnly().empty()) << "the next push makes it send-receive";
}

TEST_F(FolderCatchUpTest, NothingHappensWhileTheFolderIsScanning) {
    // With a steady count of 30, two cycles would bring the revert; the scanning state alone holds
    // it back for five.
    m_syncthing.setGlobalItems("docs", 30);
    m_syncthing.setState("docs", "scanning");
    EXPECT_EQ(cyclesToFinish(5), -1);
    EXPECT_TRUE(m_syncthing.changes().empty());
}

TEST_F(FolderCatchUpTest, ChangesMadeOnDiskAfterTheRevertAreRevertedToo) {
    m_syncthing.setGlobalItems("docs", 30);
    // The first cycle sees 30, the second sees it again and reverts.
    EXPECT_EQ(cyclesToFinish(2), -1);
    // One change left over while the folder is idle starts another revert in the very next cycle.
    m_syncthing.setReceiveOnlyItems("docs", 1);
    EXPECT_EQ(cyclesToFinish(1), -1);
    EXPECT_EQ(m_syncthing.changes(), (std::vector<std::string>{kRevert, kRevert}));
}

// Every node started anew at once, or the plant never held the folder.
TEST_F(FolderCatchUpTest, WithNothingOfferedWhileAPeerIsConnectedItSharesItsOwnFiles) {
    // Cycles without a peer do not count towards the limit: after more of them than the limit
    // allows, the next call still needs the full kMostEmptyCycles.
    EXPECT_EQ(cyclesToFinish(CFolderCatchUp::kMostEmptyCycles + 5, false), -1)
        << "with no peer connected it waits";
    EXPECT_EQ(cyclesToFinish(CFolderCatchUp::kMostEmptyCycles + 5),
              CFolderCatchUp::kMostEmptyCycles);
    // Without a revert the node keeps its 20 local changes, which is what lets it offer its own
    // files.
    EXPECT_TRUE(m_syncthing.changes().empty()) << "nothing is reverted";
    EXPECT_TRUE(m_catchUp.receiveOnly().empty());
}

TEST_F(FolderCatchUpTest, WhileSyncthingDoesNotAnswerItWaits) {
    m_syncthing.setGlobalItems("docs", 30);
    m_syncthing.setFailure(500);
    // More failed cycles than the limit for empty ones: a call that failed must not pass for a
    // plant that offers nothing, or the folder would finish here.
    EXPECT_EQ(cyclesToFinish(CFolderCatchUp::kMostEmptyCycles + 5), -1);
    m_syncthing.setFailure(200);
    // After the outage the count must again be seen twice, hence two cycles to the revert.
    EXPECT_EQ(cyclesToFinish(2), -1);
    EXPECT_EQ(m_syncthing.changes(), std::vector<std::string>{kRevert});
}

}  // namespace
}  // namespace syncthing_test
