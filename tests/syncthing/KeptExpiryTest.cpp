// The service's clean-out of kept versions: when it looks, and that 0 days removes
// nothing. What a clean-out removes is kept/KeptVersions' concern.
#include "syncthing/folders/KeptExpiry.h"

#include "kept/KeptName.h"
#include "tests/testutils/TempRoot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

namespace {

namespace fs = std::filesystem;

const std::int64_t kDayMs = 86400000;
const std::int64_t kNowMs = 1799006236123;

class KeptExpiryTest : public testing::Test {
protected:
    // A version of a.txt kept `daysAgo` days before kNowMs.
    void keep(int daysAgo) const {
        m_root.writeFile("docs/.stversions/" + keptFileName("a.txt", kNowMs - daysAgo * kDayMs), "v");
    }
    int keptCount() const {
        int count = 0;
        for (const auto& entry : fs::directory_iterator(m_root.path() + "/docs/.stversions")) {
            (void)entry;
            ++count;
        }
        return count;
    }
    std::map<std::string, std::string> folders() const { return {{"docs", m_root.path() + "/docs"}}; }

    testutils::TempRoot m_root;
    const CKeptExpiry::Clock::time_point m_start = CKeptExpiry::Clock::now();
};

TEST_F(KeptExpiryTest, CleansOutAtTheFirstCycleThenHourly) {
    CKeptExpiry expiry(30);
    keep(31);
    keep(1);
    expiry.onCycle(folders(), m_start, kNowMs);
    EXPECT_EQ(keptCount(), 1);
    keep(40);
    expiry.onCycle(folders(), m_start + CKeptExpiry::kEvery - std::chrono::seconds(1), kNowMs);
    EXPECT_EQ(keptCount(), 2) << "not looked at again within the hour";
    expiry.onCycle(folders(), m_start + CKeptExpiry::kEvery, kNowMs);
    EXPECT_EQ(keptCount(), 1);
}

TEST_F(KeptExpiryTest, ZeroDaysRemovesNothingKept) {
    CKeptExpiry expiry(0);
    keep(400);
    expiry.onCycle(folders(), m_start, kNowMs);
    EXPECT_EQ(keptCount(), 1);
}

}  // namespace
