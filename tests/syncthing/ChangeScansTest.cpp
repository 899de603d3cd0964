// The scans asked of Syncthing for what changes in a real directory: one soon after a
// file is written, a burst in a few requests, and no change lost to the kernel's queue
// while Syncthing takes its time to scan.
#include "syncthing/folders/ChangeScans.h"

#include "rest/JsonObjectMapper.h"
#include "rest/SynctingRestOp.h"
#include "tests/testutils/FakeHttpServer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testutils::FakeHttpServer;
using testutils::FakeResponse;
using testutils::RecordedRequest;

class ChangeScansTest : public ::testing::Test {
protected:
    ChangeScansTest() {
        char pattern[] = "/tmp/vantrel-scans-XXXXXX";
        m_root = ::mkdtemp(pattern);
        ::mkdir((m_root + "/burst").c_str(), 0755);
    }
    ~ChangeScansTest() override {
        m_scans.reset();
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }

    void start() {
        const SSyncthingApi api{CSynctingRestOp::createShared("127.0.0.1", m_server.port()),
                                std::make_shared<CJsonObjectMapper>(), "key"};
        m_scans = std::make_unique<CChangeScans>(api, std::map<std::string, std::string>{{"docs", m_root}});
    }
    void write(const std::string& path) const { std::ofstream(m_root + "/" + path) << "x"; }
    std::vector<std::string> targets() const {
        std::vector<std::string> all;
        for (const RecordedRequest& request : m_server.requests())
            all.push_back(request.method + " " + request.target);
        return all;
    }

    FakeHttpServer m_server;
    std::string m_root;
    std::unique_ptr<CChangeScans> m_scans;
};

TEST_F(ChangeScansTest, AWrittenFileIsScannedWithinAFewHundredthsOfASecond) {
    start();
    const auto written = std::chrono::steady_clock::now();
    write("a b.txt");
    ASSERT_TRUE(m_server.waitForRequests(1, 2s));
    EXPECT_LT(std::chrono::steady_clock::now() - written, 150ms);
    EXPECT_EQ(targets(), std::vector<std::string>{"POST /rest/db/scan?folder=docs&sub=a%20b.txt"});
    EXPECT_EQ(m_server.requests().front().header("X-API-Key").value_or(""), "key");
}

// 12,000 files make 24,000 events, more than the kernel queues (16,384 by default),
// all written while Syncthing takes 1.5 s over a scan: they are taken meanwhile, so the
// folder is never scanned whole for them.
TEST_F(ChangeScansTest, ABurstWhileSyncthingScansSlowlyIsAFewScansOfItsDirectory) {
    std::atomic<bool> first{true};
    m_server.setHandler([&first](const RecordedRequest&) {
        if (first.exchange(false)) std::this_thread::sleep_for(1500ms);
        return FakeResponse();
    });
    start();
    write("first.txt");
    ASSERT_TRUE(m_server.waitForRequests(1, 2s));
    for (int n = 0; n < 12000; ++n) write("burst/f" + std::to_string(n));
    std::this_thread::sleep_for(3000ms);
    const std::vector<std::string> all = targets();
    ASSERT_GE(all.size(), 2u);
    EXPECT_LE(all.size(), 6u) << "about one a second";
    EXPECT_EQ(all.back(), "POST /rest/db/scan?folder=docs&sub=burst");
    for (const std::string& target : all) EXPECT_NE(target, "POST /rest/db/scan?folder=docs");
    EXPECT_EQ(m_scans->requests(), all.size());
}

}  // namespace
