// A folder that Syncthing starts without an index while its directory holds this
// node's earlier files: which folders catch up (their earlier files moved aside), and
// when the catch-up ends, against a stand-in for Syncthing's REST interface.
#include "MngThreadTestSupport.h"
#include "SyncthingFolderStandIn.h"
#include "rest/JsonObjectMapper.h"
#include "rest/SynctingRestOp.h"
#include "syncthing/folders/FolderCatchUp.h"
#include "syncthing/folders/FolderGuard.h"
#include "tests/testutils/TempRoot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ctime>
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
        ASSERT_TRUE(writeFolderMarker(dir));
    }
    if (c.files) std::ofstream(dir + "/report.txt") << "kept";
    CFolderCatchUp catchUp;
    catchUp.begin(c.held ? std::set<std::string>{"docs"} : std::set<std::string>{},
                  {{"docs", dir}},
                  std::chrono::system_clock::now() + std::chrono::seconds(10));
    EXPECT_EQ(catchUp.catchingUp().count("docs") == 1, c.catchesUp);
    if (c.files) {
        EXPECT_EQ(fs::exists(dir + "/.stversions/report.txt"), c.catchesUp);
        EXPECT_EQ(fs::exists(dir + "/report.txt"), !c.catchesUp);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FolderCatchUpSelectionTest, ::testing::ValuesIn(kSelectionCases),
                         [](const ::testing::TestParamInfo<SelectionCase>& param) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, and they must be unique.
                             return std::string(param.param.name);
                         });

// "docs" catching up: its earlier report.txt moved aside, the stand-in holding the
// folder with nothing of the plant yet.
class FolderCatchUpTest : public ::testing::Test {
protected:
    FolderCatchUpTest()
        : m_api{std::make_shared<CSynctingRestOp>("127.0.0.1", m_syncthing.port(),
                                                  std::chrono::milliseconds(800)),
                std::make_shared<CJsonObjectMapper>(), kApiKey},
          m_dir(m_root.dataDir() + "/sync/docs") {
        fs::create_directories(m_dir);
        EXPECT_TRUE(writeFolderMarker(m_dir));
        std::ofstream(m_dir + "/report.txt") << "kept";
        m_catchUp.begin({}, {{"docs", m_dir}},
                        std::chrono::system_clock::now() + std::chrono::seconds(10));
        m_syncthing.hold("docs", HeldFolder());
    }

    // Cycles until the folder no longer catches up; how many it took, or -1.
    int cyclesToFinish(int most, bool peerConnected = true) {
        for (int cycle = 1; cycle <= most; ++cycle) {
            m_catchUp.onCycle(m_api, {kPeerA, kPeerB}, peerConnected);
            if (m_catchUp.catchingUp().empty()) return cycle;
        }
        return -1;
    }

    testutils::TempRoot m_root;
    SyncthingStandIn m_syncthing;
    SSyncthingApi m_api;
    std::string m_dir;
    CFolderCatchUp m_catchUp;
};

// The peers' index keeps growing while the plant writes: it need not hold still.
TEST_F(FolderCatchUpTest, EndsOnceThePlantsIndexHasArrivedAndNothingIsNeeded) {
    struct Step {
        const char* name;
        std::int64_t sequence;
        std::int64_t need;
        int cycles;
        bool ends;
    };
    const Step steps[] = {
        {"no index of a peer yet", 0, 0, 5, false},
        {"a first batch, seen once", 12, 0, 1, false},
        {"the rest arrives, its files needed", 40, 28, 3, false},
        {"all pulled while the peers write on", 47, 0, 1, true},
    };
    for (const Step& step : steps) {
        m_syncthing.setPeerIndex("docs", step.sequence, step.need);
        EXPECT_EQ(cyclesToFinish(step.cycles) != -1, step.ends) << step.name;
    }
    EXPECT_TRUE(m_syncthing.changes().empty()) << "nothing reverted or held back";
    EXPECT_FALSE(fs::exists(m_dir + "/report.txt")) << "the earlier file stays kept aside";
}

// Every node started anew at once, or the plant never held the folder: this node's
// earlier files are all there is.
TEST_F(FolderCatchUpTest, WithNothingOfferedWhileAPeerIsConnectedItsEarlierFilesComeBack) {
    EXPECT_FALSE(fs::exists(m_dir + "/report.txt"));
    EXPECT_EQ(cyclesToFinish(CFolderCatchUp::kMostEmptyCycles + 5, false), -1)
        << "with no peer connected it waits";
    EXPECT_EQ(cyclesToFinish(CFolderCatchUp::kMostEmptyCycles + 5),
              CFolderCatchUp::kMostEmptyCycles);
    EXPECT_TRUE(fs::exists(m_dir + "/report.txt"));
    EXPECT_FALSE(fs::exists(m_dir + "/.stversions/report.txt"));
}

TEST_F(FolderCatchUpTest, WhileSyncthingDoesNotAnswerItWaits) {
    m_syncthing.setFailure(500);
    EXPECT_EQ(cyclesToFinish(CFolderCatchUp::kMostEmptyCycles + 5), -1);
    m_syncthing.setFailure(200);
    m_syncthing.setPeerIndex("docs", 30, 0);
    EXPECT_EQ(cyclesToFinish(2), 2);
}

}  // namespace
}  // namespace syncthing_test
