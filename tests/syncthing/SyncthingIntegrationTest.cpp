// The manager thread with the real Syncthing, in a network namespace of its own so
// that 127.0.0.1:8384 is private and Syncthing reaches nothing outside.
#include "MngThreadTestSupport.h"
#include "syncthing/peers/DeviceId.h"

#include <QByteArray>
#include <QFile>

#include <rapidjson/document.h>

#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

namespace syncthing_test {
namespace {

namespace fs = std::filesystem;

// The fixture writes this into vantrel.conf and rest() sends it as X-API-Key, so both sides have
// to keep using the one constant.
const char* const kTestApiKey = "intg@27182818";

// Returns what the command wrote to standard output, or an empty string when popen() fails. The
// exit status pclose() gives is dropped, so callers can judge a command by its text alone.
std::string runAndRead(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    ::pclose(pipe);
    return output;
}

// With no server listening this gives an empty string, because curl runs silently and its exit
// status is lost; callers treat that as "no answer yet". The path stands between single quotes in
// a shell command, which lets a query such as ?folder=docs through but rules out a quote in it.
std::string rest(const std::string& method, const std::string& path) {
    return runAndRead("curl -s -m 10 -X " + method + " -H 'X-API-Key: " + kTestApiKey +
                      "' 'http://127.0.0.1:8384" + path + "'");
}

// The "deviceID" of every device Syncthing is configured with. Syncthing keeps them
// in an order of its own.
std::set<std::string> configuredDevices() {
    rapidjson::Document devices;
    devices.Parse(rest("GET", "/rest/config/devices").c_str());
    std::set<std::string> ids;
    // An empty or unparsable answer becomes an empty set, so the callers that poll simply try
    // again.
    if (!devices.IsArray()) return ids;
    for (const auto& device : devices.GetArray()) ids.insert(device["deviceID"].GetString());
    return ids;
}

// A process's command line; empty when it ended meanwhile (the read then fails with
// ESRCH, which the stream buffer throws).
std::string commandLine(const fs::path& processDir) {
    try {
        std::ifstream cmdline(processDir / "cmdline", std::ios::binary);
        // The kernel separates the arguments with zero bytes, which stay in the string. A text
        // searched for in it must therefore lie within a single argument.
        return std::string((std::istreambuf_iterator<char>(cmdline)),
                           std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        return std::string();
    }
}

// Processes whose command line mentions `text`.
std::vector<pid_t> processesMentioning(const std::string& text) {
    std::vector<pid_t> pids;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // Only a name of digits alone is a process; entries such as "meminfo" are passed over, and
        // std::stoi() below relies on that.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (commandLine(entry.path()).find(text) != std::string::npos) {
            pids.push_back(std::stoi(name));
        }
    }
    return pids;
}

// Takes the first matching message and is empty until the manager has logged its id, which the
// tests poll for. After a restart the log has to be cleared first, or the id of the earlier run
// would be found.
std::string loggedOwnId(const testutils::LogCapture& log) {
    const std::string prefix = "current syncthing deviceId is ";
    for (const std::string& message : log.messages(log4cplus::INFO_LOG_LEVEL)) {
        if (message.rfind(prefix, 0) == 0) return message.substr(prefix.size());
    }
    return std::string();
}

// Gives each test a root of its own with one folder, docs, and the API key in its settings. Tests
// that need a manager create it themselves and keep it in m_thread, where the destructor finds it.
class SyncthingIntegrationTest : public ::testing::Test {
protected:
    SyncthingIntegrationTest() {
        resetFakesToNode1();
        m_root.writeFile("cfg/platform/file_sync_cfg.xml", folderCfg({{"docs", "docs"}}));
        m_root.writeFile("cfg/product/file_sync_cfg.xml", "<cfg/>");
        m_root.writeFile("cfg/platform/vantrel.conf",
                         std::string("[syncthing]\napi_key = ") + kTestApiKey + "\n");
    }

    // Whatever a failed test left running is ended here.
    ~SyncthingIntegrationTest() override {
        // The manager goes first, so that it can shut Syncthing down itself and its last messages
        // are part of the dump below.
        m_thread.reset();
        if (HasFailure()) {
            for (const testutils::LogRecord& record : m_log.records()) {
                std::fprintf(stderr, "manager log %d: %s\n", record.level, record.message.c_str());
            }
        }
        // A server started with its home below the root carries the root's path in its arguments.
        // Members are destroyed only after this body, so m_root is still valid here.
        for (const pid_t pid : processesMentioning(m_root.path())) ::kill(pid, SIGKILL);
    }

    // An id Syncthing made for another home.
    std::string peerDeviceId() const {
        // A home apart from the manager's gives another certificate and with it another id. The id
        // is asked for only if generate succeeded, and tr removes the line feed so that the text
        // can be compared directly.
        const std::string home = m_root.path() + "/peer_home";
        return runAndRead("syncthing generate --home=" + home + " >/dev/null 2>&1 && " +
                          "syncthing --home=" + home + " --device-id | tr -d '\\n'");
    }

    SAppRunInfo appRunInfo() const {
        SAppRunInfo info;
        info.appId = kAppId;
        info.locationId = 7;
        info.nodeName = "node1";
        return info;
    }

    // A peer broadcasts every cycle; of a new pair the one with the higher device id is
    // added by the other only after a few of its broadcasts.
    bool hearUntilConfigured(const std::string& peer) {
        return waitUntil(
            [&] {
                hear(broadcastOf(peer));
                // Each round announces the peer again before looking, and the pause keeps this to
                // about three announcements a second.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                return configuredDevices().count(peer) == 1;
            },
            std::chrono::seconds(40));
    }

    // The manager is running while the test reads, so the count is taken under the mutex of the
    // fakes.
    size_t broadcastsSent() const {
        std::lock_guard<std::mutex> lock(fakes::mutex());
        return fakes::state().sent.size();
    }

    // Copies the texts under the lock, so that callers can compare them without holding it.
    std::vector<std::string> alarmTexts() const {
        std::lock_guard<std::mutex> lock(fakes::mutex());
        std::vector<std::string> texts;
        for (const auto& alarm : fakes::state().alarms)
            texts.push_back(alarm.alm_keywords().at(0).value());
        return texts;
    }

    // Members are destroyed in reverse order, so the thread must stay declared after the root and
    // the log capture it works with.
    testutils::TempRoot m_root;
    testutils::LogCapture m_log;
    std::unique_ptr<SyncthingMngThread> m_thread;
};

TEST_F(SyncthingIntegrationTest, PeerSharedThenDroppedConflictAlarmedSyncthingStopped) {
    const std::string peer = peerDeviceId();
    // A device id is eight groups of seven characters joined by seven hyphens: 56 + 7 = 63. An
    // empty or partial output stops the test here.
    ASSERT_EQ(peer.size(), 63u) << peer;
    const std::string home = m_root.dataDir() + "/syncthing_home";

    m_thread = std::make_unique<SyncthingMngThread>(appRunInfo(), installedSetup());
    ASSERT_TRUE(m_thread->init());
    // A successful init() does not mean that the id is known: the worker asks for it afterwards,
    // so the log is polled.
    ASSERT_TRUE(waitUntil([&] { return !loggedOwnId(m_log).empty(); }, std::chrono::seconds(30)));
    const std::string own = loggedOwnId(m_log);
    ASSERT_EQ(own.size(), 63u) << own;

    // A peer heard for a while: shared with, then dropped after four silent cycles.
    ASSERT_TRUE(hearUntilConfigured(peer)) << rest("GET", "/rest/config/devices");
    // Syncthing lists the node's own device too, so the expected set holds two ids and no third.
    ASSERT_EQ(configuredDevices(), (std::set<std::string>{own, peer}));
    rapidjson::Document folders;
    folders.Parse(rest("GET", "/rest/config/folders").c_str());
    ASSERT_TRUE(folders.IsArray());
    // Only the platform file names a folder and the product file is empty, which leaves exactly
    // one.
    ASSERT_EQ(folders.Size(), 1u);
    EXPECT_STREQ(folders[0]["id"].GetString(), "docs");
    EXPECT_EQ(folders[0]["path"].GetString(), m_root.dataDir() + "/docs");
    std::set<std::string> sharedWith;
    for (const auto& device : folders[0]["devices"].GetArray())
        sharedWith.insert(device["deviceID"].GetString());
    EXPECT_EQ(sharedWith, (std::set<std::string>{own, peer}));

    // The peer is not announced again after this point, so its silence alone has to bring the set
    // back to the own id.
    ASSERT_TRUE(waitUntil([&] { return configuredDevices() == std::set<std::string>{own}; },
                          std::chrono::seconds(20)));
    EXPECT_EQ(m_log.count("device id:[" + peer + "] removed!"), 1);

    // A conflicting file found by a scan raises one alarm, and only one.
    const std::string conflict = "notes.sync-conflict-20250102-030405-ABCDEFG.txt";
    // The name follows Syncthing's pattern for conflict copies: date, time and a short device id
    // ahead of the extension.
    m_root.writeFile("data/docs/" + conflict, "theirs");
    rest("POST", "/rest/db/scan?folder=docs");
    ASSERT_TRUE(waitUntil([&] { return !alarmTexts().empty(); }, std::chrono::seconds(30)));
    const size_t cyclesSoFar = broadcastsSent();
    // Three more broadcasts show that the manager went on through further cycles, in which a
    // repeated alarm would have appeared in the list compared below.
    ASSERT_TRUE(waitUntil([&] { return broadcastsSent() >= cyclesSoFar + 3; }));
    EXPECT_EQ(alarmTexts(), std::vector<std::string>{"冲突 node1(Control room A)docs/" + conflict});

    // Destruction shuts Syncthing down.
    m_thread->quit();
    m_thread.reset();
    EXPECT_TRUE(waitUntil([&] { return processesMentioning("--home=" + home).empty(); },
                          std::chrono::seconds(20)));
    // A running Syncthing answers a ping with a JSON body, so an empty string means that nothing
    // replies on the port any more.
    EXPECT_EQ(rest("GET", "/rest/system/ping"), "");
}

// Compares the id computed from the certificate with the one the executable reports for the same
// home. peerDeviceId() has to run first, because it creates cert.pem.
TEST_F(SyncthingIntegrationTest, DeviceIdOfTheCertificateIsSyncthings) {
    const std::string peer = peerDeviceId();
    QFile cert(QString::fromStdString(m_root.path() + "/peer_home/cert.pem"));
    ASSERT_TRUE(cert.open(QIODevice::ReadOnly));
    EXPECT_EQ(deviceIdOfCertificate(cert.readAll()), peer);
}

// Adds no API key, unlike rest(). When there is no response curl prints 000, which becomes 0 just
// like an empty output.
int httpStatus(const std::string& curlArguments) {
    const std::string code =
        runAndRead("curl -s -o /dev/null -m 10 -w '%{http_code}' " + curlArguments);
    return code.empty() ? 0 : std::stoi(code);
}

// The local index of the folder docs: its file count and sequence.
std::string docsIndex() {
    rapidjson::Document status;
    status.Parse(rest("GET", "/rest/db/status?folder=docs").c_str());
    // Covers both a server that is not up yet, whose body is empty, and an error reply without the
    // counters.
    if (!status.IsObject() || !status.HasMember("localFiles")) return "no answer";
    return std::to_string(status["localFiles"].GetInt64()) + " files, sequence " +
           std::to_string(status["sequence"].GetInt64());
}

// A restart keeps the device id and the folder's index; from its start Syncthing is
// closed to the outside and to requests without the API key.
TEST_F(SyncthingIntegrationTest, RestartKeepsIdentityAndIndexClosedFromTheStart) {
    const std::string peer = peerDeviceId();
    m_thread = std::make_unique<SyncthingMngThread>(appRunInfo(), installedSetup());
    ASSERT_TRUE(m_thread->init());
    ASSERT_TRUE(waitUntil([&] { return !loggedOwnId(m_log).empty(); }, std::chrono::seconds(30)));
    const std::string own = loggedOwnId(m_log);
    ASSERT_TRUE(hearUntilConfigured(peer));  // the push that brings the folder
    m_root.writeFile("data/docs/kept.txt", "kept");
    ASSERT_TRUE(waitUntil(
        [&] {
            // The scan is requested in each round, since one sent before the folder is configured
            // finds nothing to scan.
            rest("POST", "/rest/db/scan?folder=docs");
            return docsIndex().rfind("1 files", 0) == 0;
        },
        std::chrono::seconds(30)))
        << docsIndex();
    // The sequence grows when files are indexed again, so comparing it as well as the count shows
    // a rebuilt index even if the number of files is the same.
    const std::string indexBefore = docsIndex();

    rapidjson::Document options;
    options.Parse(rest("GET", "/rest/config/options").c_str());
    ASSERT_TRUE(options.IsObject());
    EXPECT_FALSE(options["globalAnnounceEnabled"].GetBool());
    EXPECT_FALSE(options["relaysEnabled"].GetBool());
    EXPECT_FALSE(options["natEnabled"].GetBool());
    // A value of -1 means that usage reporting is declined, not merely undecided.
    EXPECT_EQ(options["urAccepted"].GetInt(), -1);
    rapidjson::Document defaults;
    defaults.Parse(rest("GET", "/rest/config/defaults/folder").c_str());
    ASSERT_TRUE(defaults.IsObject());
    EXPECT_EQ(defaults["fsWatcherDelayS"].GetInt(), 1);
    // Syncthing 1.19 answers 401 to both; 1.29 shows its login page and answers 403.
    const std::set<int> refused{401, 403};
    EXPECT_EQ(refused.count(httpStatus("http://127.0.0.1:8384/rest/config/gui")), 1u);
    EXPECT_EQ(refused.count(
                  httpStatus("-H 'X-API-Key: not-the-key' http://127.0.0.1:8384/rest/config/gui")),
              1u);

    // The first manager has to be gone before the second is made, as both use the same home and
    // port. Clearing the log makes loggedOwnId() report the second run.
    m_thread.reset();
    m_log.clear();
    m_thread = std::make_unique<SyncthingMngThread>(appRunInfo(), installedSetup());
    ASSERT_TRUE(m_thread->init());
    ASSERT_TRUE(waitUntil([&] { return !loggedOwnId(m_log).empty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(loggedOwnId(m_log), own);
    ASSERT_TRUE(waitUntil([&] { return docsIndex() != "no answer"; }, std::chrono::seconds(30)));
    EXPECT_EQ(docsIndex(), indexBefore);
    // The log was cleared at the restart, so this covers the second run only; the alarms were not,
    // so the next check covers both.
    EXPECT_TRUE(m_log.messages(log4cplus::ERROR_LOG_LEVEL).empty());
    EXPECT_TRUE(alarmTexts().empty());
}

// A configuration Syncthing refuses (one from a newer release) passes the checks made
// before the start; Syncthing's failed start replaces the home.
TEST_F(SyncthingIntegrationTest, HomeSyncthingRefusesIsReplacedWithAnAlarm) {
    const std::string home = m_root.dataDir() + "/syncthing_home";
    m_thread = std::make_unique<SyncthingMngThread>(appRunInfo(), installedSetup());
    ASSERT_TRUE(m_thread->init());
    ASSERT_TRUE(waitUntil([&] { return !loggedOwnId(m_log).empty(); }, std::chrono::seconds(30)));
    const std::string own = loggedOwnId(m_log);
    m_thread.reset();
    m_log.clear();
    const std::string config = testutils::TempRoot::readFile(home + "/config.xml");
    const size_t version = config.find("version=\"");
    ASSERT_NE(version, std::string::npos);
    // The searched text is 9 characters long, so version + 9 is the first digit and the next quote
    // closes the value. In <configuration version="37"> it is found at 15, the search starts at
    // 24, the quote is at 26 and the rest is copied from 27.
    m_root.writeFile("data/syncthing_home/config.xml",
                     config.substr(0, version) + "version=\"999\"" +
                         config.substr(config.find('"', version + 9) + 1));

    m_thread = std::make_unique<SyncthingMngThread>(appRunInfo(), installedSetup());
    ASSERT_TRUE(m_thread->init());
    ASSERT_TRUE(waitUntil([&] { return !alarmTexts().empty(); }, std::chrono::seconds(40)));
    // The alarms are not cleared between the runs, so this also shows that the first run raised
    // none.
    EXPECT_EQ(alarmTexts(), std::vector<std::string>{"同步身份重置 node1(Control room A)"});
    EXPECT_EQ(m_log.count("syncthing home " + home +
                          " cannot be used (syncthing did not start from it): moved to " + home +
                          ".unusable, syncthing starts as a new device"),
              1);
    const std::string newId = rest("GET", "/rest/system/status");
    EXPECT_EQ(newId.find(own), std::string::npos);
    // Without this check an empty reply would pass the one above.
    EXPECT_NE(newId.find("myID"), std::string::npos);
}

}  // namespace
}  // namespace syncthing_test
