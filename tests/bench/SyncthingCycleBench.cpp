// One manager cycle at scale, against FakeHttpServer on 127.0.0.1: 100 known
// peers heard again, 50 folders, and an event answer of 1000 LocalIndexUpdated
// events without a conflict (such events do not move the cursor, so Syncthing sends
// them again every cycle). Also the push of both lists to Syncthing on its own, and
// one round of the health checks (every folder's directory and state, every peer's
// connection), which a cycle adds every 5 s.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "rest/JsonObjectMapper.h"
#include "rest/SynctingRestOp.h"
#include "syncthing/folders/FolderGuard.h"
#include "syncthing/health/HealthMonitor.h"
#include "tests/syncthing/MngThreadTestSupport.h"
#include "tests/testutils/FakeHttpServer.h"

namespace {

using namespace syncthing_test;

constexpr int kPeers = 100;
constexpr int kFolders = 50;
constexpr int kEvents = 1000;

// Builds the event list as one JSON array. n % kFolders spreads the events evenly, 20 to each
// folder, over the ids folder-0 to folder-49 that Node configures; event 50, for example, goes to
// folder-0.
std::string eventsAnswer() {
    std::string json = "[";
    for (int n = 1; n <= kEvents; ++n) {
        // The std::string in the middle is needed: two character pointers cannot be added.
        json += (n > 1 ? "," : "") + std::string("{\"id\":") + std::to_string(n) +
                ",\"globalID\":" + std::to_string(n + 100) +
                ",\"type\":\"LocalIndexUpdated\",\"time\":\"2024-05-01T10:00:00.123456789+08:00\","
                "\"data\":{\"folder\":\"folder-" +
                std::to_string(n % kFolders) + "\",\"items\":2,\"filenames\":[\"daily/report-" +
                std::to_string(n) + ".xlsx\",\"daily/summary-" + std::to_string(n) +
                ".pdf\"],\"sequence\":" + std::to_string(n) + ",\"version\":" + std::to_string(n) +
                "}}";
    }
    return json + "]";
}

// The ids come from makeDeviceId() with the same 0 to 99 as the broadcasts, so each peer the
// manager hears of has a connected entry here.
std::string connectionsAnswer() {
    std::string devices;
    for (int n = 0; n < kPeers; ++n) {
        devices += (n > 0 ? "," : "") + ("\"" + makeDeviceId(n) + "\"") +
                   ":{\"connected\":true,\"paused\":false,\"address\":\"10.99.0.2:22000\","
                   "\"type\":\"tcp-client\",\"startedAt\":\"2024-05-01T10:00:00+08:00\"}";
    }
    return "{\"total\":{},\"connections\":{" + devices + "}}";
}

// One answer serves all folders: idle, nothing needed and no pull errors, which the health round
// relies on to raise no alarm.
const char* const kFolderStatus =
    "{\"state\":\"idle\",\"needTotalItems\":0,\"needBytes\":0,\"globalBytes\":1048576,"
    "\"pullErrors\":0}";

// Syncthing's answers by path; other reads get the events as they always did.
testutils::FakeResponse answer(const testutils::RecordedRequest& request, const std::string& events,
                               const std::string& connections) {
    testutils::FakeResponse response;
    // A write gets the default response, with no body set.
    if (request.method != "GET") return response;
    // The query is cut off before the comparison, so a status request matches whichever folder it
    // asks about. Without a '?' find() gives npos and the whole target is kept.
    const std::string path = request.target.substr(0, request.target.find('?'));
    if (path == "/rest/db/status") {
        response.body = kFolderStatus;
    } else if (path == "/rest/system/connections") {
        response.body = connections;
    } else {
        response.body = events;
    }
    return response;
}

// A started manager that already knows every peer.
class Node {
public:
    Node() {
        // The benchmarks share one process, so what an earlier Node left in the fakes is cleared
        // first.
        fakes::reset();
        fakes::state().processes[1] = {{"hmi", false}};
        installFakeSyncthing(m_root, FakeSyncthing());
        std::vector<std::pair<std::string, std::string>> folders;
        for (int n = 0; n < kFolders; ++n) {
            folders.emplace_back("folder-" + std::to_string(n), "folders/" + std::to_string(n));
        }
        m_root.writeFile("cfg/platform/file_sync_cfg.xml", folderCfg(folders));
        m_root.writeFile("cfg/product/file_sync_cfg.xml", "<cfg/>");
        const std::string events = eventsAnswer();
        const std::string connections = connectionsAnswer();
        // The handler holds its own copies of both answers, because the constructor's locals are
        // gone by the time the benchmarks send requests. Building them once also keeps the JSON
        // assembly out of the measured time.
        m_server.setHandler([events, connections](const testutils::RecordedRequest& request) {
            return answer(request, events, connections);
        });
        SAppRunInfo info;
        info.appId = kAppId;
        m_thread = std::make_unique<DrivenMngThread>(info, m_server.port());
        // Throws rather than measure a manager that did not come up.
        if (!m_thread->init() || !m_thread->getDeviceId()) throw std::runtime_error("no manager");
        waitForServerStart(m_root);
        // The peers are heard before the manager's receive step below, so that lastHeard() holds
        // all 100 when the constructor ends.
        hearEveryPeer();
        m_thread->recvBroadcastAndReConf();
    }

    // Delivers one broadcast for each peer. The ids are the same on every call, so a repeat renews
    // known peers and adds none.
    void hearEveryPeer() {
        for (int n = 0; n < kPeers; ++n)
            fakes::deliver(kAppId, kChannel, broadcastOf(makeDeviceId(n)));
    }

    DrivenMngThread& thread() { return *m_thread; }
    unsigned short restPort() const { return m_server.port(); }

private:
    testutils::TempRoot m_root;
    testutils::FakeHttpServer m_server;
    // Declared last and so destroyed first: the manager is gone before the server it talks to and
    // the directory it works in.
    std::unique_ptr<DrivenMngThread> m_thread;
};

void BM_CycleWithKnownPeers(benchmark::State& state) {
    Node node;
    // An error set before the loop keeps the loop from being entered, so no time is reported for a
    // node with too few peers.
    if (node.thread().peers().lastHeard().size() != kPeers) state.SkipWithError("peers not known");
    for (auto _ : state) {
        // Only the cycle that handles the broadcasts is timed, not their delivery.
        state.PauseTiming();
        node.hearEveryPeer();
        state.ResumeTiming();
        node.thread().execute();
    }
}
BENCHMARK(BM_CycleWithKnownPeers)->Unit(benchmark::kMillisecond);

void BM_PushDevicesAndFolders(benchmark::State& state) {
    Node node;
    // Nothing is delivered between iterations, so each one pushes the same devices and folders.
    for (auto _ : state) node.thread().genSyncthingCfg();
}
BENCHMARK(BM_PushDevicesAndFolders)->Unit(benchmark::kMillisecond);

// The round a cycle adds every 5 s, on the manager's folders and peers.
void BM_HealthCheckRound(benchmark::State& state) {
    Node node;
    for (const auto& folder : node.thread().folders()) {  // markers, as Syncthing makes them
        // Makes the folder's own directory too where it is absent, and accepts one that exists.
        std::filesystem::create_directories(folder.second + "/" + std::string(kFolderMarker));
    }
    // Declared before the monitor, whose callback refers to it and returns a copy at each call, so
    // it outlives the monitor.
    PeerNames peers;
    for (const auto& peer : node.thread().peers().lastHeard()) peers[peer.first] = "";
    int alarms = 0;
    CHealthMonitor monitor(
        CAlarmTexts("node1", "Control room A"),
        [&alarms](qor_service::enAlarmStatus, qor_idlfile::enAlmStyle, std::string, std::string) {
            return ++alarms > 0;
        },
        {CSynctingRestOp::createShared(CSynctingRestOp::kDefaultHost, node.restPort(),
                                       std::chrono::milliseconds(800)),
         std::make_shared<CJsonObjectMapper>(), std::string()},
        node.thread().folders(), [&peers] { return peers; });
    CHealthMonitor::Clock::time_point now = CHealthMonitor::Clock::now();
    for (auto _ : state) {
        monitor.onCycle(true, now);
        // The time is moved on by hand instead of waited for, so each iteration is a full check
        // interval after the one before.
        now += CHealthMonitor::kCheckInterval;
    }
    // The callback counts alarms instead of sending them. A count above 0 fails the run, as its
    // time would not be that of a healthy round.
    if (alarms != 0) state.SkipWithError("a healthy node raised alarms");
}
BENCHMARK(BM_HealthCheckRound)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
