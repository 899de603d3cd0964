// The node's data directory found from the executables' directory, as the platform's
// own path simplification finds it: the service, its commands and the platform's
// stand-ins must agree on every path.
#include "node/NodeLayout.h"
#include "platform/FileUtil.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct BinDirCase {
    const char* name;
    std::string binDir;
    std::string dataDir;
};

class DataDirOfTest : public ::testing::TestWithParam<BinDirCase> {};

TEST_P(DataDirOfTest, TwoLevelsUpAndIntoData) {
    const BinDirCase& c = GetParam();
    EXPECT_EQ(CNodeLayout::dataDirOf(c.binDir), c.dataDir);
    EXPECT_EQ(CNodeLayout::dataDirOf(c.binDir),
              qor_public::CFileUtil::getSimplePath(c.binDir + "/../../data"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DataDirOfTest,
    ::testing::Values(
        BinDirCase{"Installed", "/opt/vantrel/app/bin", "/opt/vantrel/data"},
        BinDirCase{"TrailingSeparator", "/opt/vantrel/app/bin/", "/opt/vantrel/data"},
        BinDirCase{"RepeatedSeparators", "//opt//vantrel/app//bin", "/opt/vantrel/data"},
        BinDirCase{"DotsOnTheWay", "/opt/./vantrel/x/../app/bin/.", "/opt/vantrel/data"},
        BinDirCase{"Relative", "root/app/bin", "root/data"},
        BinDirCase{"AtTheTop", "/app/bin", "/data"}),
    [](const ::testing::TestParamInfo<BinDirCase>& param) { return param.param.name; });

}  // namespace
