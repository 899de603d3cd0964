#include "web/NodeReportCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using vantrel::CNodeReportCache;
using vantrel::SNodeTexts;

// Each report says which it is: "1", "2", ...
struct CountingMake {
    std::atomic<int> made{0};
    std::chrono::milliseconds takes{0};
    SNodeTexts operator()() {
        std::this_thread::sleep_for(takes);
        return {std::to_string(++made), ""};
    }
};

std::string getNow(CNodeReportCache& cache) {
    std::promise<std::string> got;
    cache.get([&](std::shared_ptr<const SNodeTexts> texts) { got.set_value(texts->json); });
    return got.get_future().get();
}

TEST(NodeReportCacheTest, MakesNothingUntilAsked) {
    CountingMake make;
    CNodeReportCache cache([&] { return make(); }, 1s);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(make.made, 0);
}

TEST(NodeReportCacheTest, ServesOneReportWithinItsPeriodAndMakesANewOneAfter) {
    CountingMake make;
    CNodeReportCache cache([&] { return make(); }, 200ms);
    EXPECT_EQ(getNow(cache), "1");
    for (int i = 0; i < 50; ++i) EXPECT_EQ(getNow(cache), "1");
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(getNow(cache), "2");
    EXPECT_EQ(make.made, 2);
}

// Many asking while a report is made: one report, for all of them.
TEST(NodeReportCacheTest, ThoseWhoAskWhileItIsMadeShareIt) {
    CountingMake make;
    make.takes = 100ms;
    CNodeReportCache cache([&] { return make(); }, 1s);
    std::vector<std::future<std::string>> answers;
    for (int i = 0; i < 16; ++i) {
        answers.push_back(std::async(std::launch::async, [&] { return getNow(cache); }));
    }
    for (auto& answer : answers) EXPECT_EQ(answer.get(), "1");
    EXPECT_EQ(make.made, 1);
}

TEST(NodeReportCacheTest, StopsWhileAReportIsMade) {
    CountingMake make;
    make.takes = 100ms;
    std::atomic<int> answered{0};
    {
        CNodeReportCache cache([&] { return make(); }, 1s);
        cache.get([&](std::shared_ptr<const SNodeTexts>) { ++answered; });
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(make.made, 1);
    EXPECT_EQ(answered, 1) << "the report being made still reaches who asked";
}

}  // namespace
