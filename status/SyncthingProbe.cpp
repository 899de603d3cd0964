/*
 * Each question goes through one helper, which runs a REST call, reads its body into a typed
 * answer and keeps the reason when that fails. Identity comes first, since the node's own id is
 * what keeps it out of the peer and folder questions. Peers come before folders, because a folder
 * that is behind looks up the names of its peers in the finished peer list. The first failure ends
 * the chain, and what was already written into the report stays there.
 */
#include "status/SyncthingProbe.h"

#include "rest/FolderCompletion.h"

#include "rest/JsonObjectMapper.h"
#include "rest/SyncthingCall.h"
#include "rest/SynctingRestOp.h"
#include "status/SyncthingTime.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <utility>

namespace {

using Rest = CSynctingRestOp;

// Returns a reference into the peer, so the result lives only as long as the peer does. The sort
// in askPeers needs a reference too, as std::tie does not take a temporary.
const std::string& nameOrId(const CPeerStateDTO& peer) {
    return peer.name ? *peer.name : peer.deviceId;
}

const CPeerStateDTO* findPeer(const std::vector<CPeerStateDTO>& peers, const std::string& id) {
    for (const CPeerStateDTO& peer : peers) {
        if (peer.deviceId == id) return &peer;
    }
    return nullptr;
}

// A missing percentage counts as 0 and so as behind, while a missing item count counts as nothing
// needed. 100 percent with 3 items still needed is not complete.
bool isComplete(const CCompletionDTO& completion) {
    return completion.completion.value_or(0) >= 100 && completion.needItems.value_or(0) == 0;
}

CPeerStateDTO peerOf(const CDeviceDTO& device, const CConnectionsDTO& connections,
                     const std::map<std::string, CDeviceStatsDTO>& stats, int64_t nowMs) {
    CPeerStateDTO peer;
    peer.deviceId = device.deviceID.value_or(std::string());
    // The part before the first dash: "ABCDEFG-HIJKLMN" gives "ABCDEFG". Without a dash, find
    // returns npos and the whole id is taken.
    peer.shortId = peer.deviceId.substr(0, peer.deviceId.find('-'));
    // An empty name is left unset, so that nameOrId falls back to the id.
    if (device.name && !device.name->empty()) peer.name = device.name;
    if (connections.connections) {
        const auto connection = connections.connections->find(peer.deviceId);
        if (connection != connections.connections->end()) {
            peer.connected = connection->second.connected.value_or(false);
            if (peer.connected) peer.address = connection->second.address;
        }
    }
    const auto seen = stats.find(peer.deviceId);
    if (seen != stats.end() && seen->second.lastSeen) {
        // Syncthing dates a device it never saw at the epoch or before.
        const std::optional<int64_t> seenMs = parseSyncthingTimeMs(*seen->second.lastSeen);
        if (seenMs && *seenMs > 0) {
            peer.lastSeen = seen->second.lastSeen;
            // Whole seconds, rounded down: 2500 ms ago gives 2. A time stamp ahead of this node's
            // clock would give a negative age and is held at 0.
            peer.lastSeenAgoS = std::max<int64_t>(0, (nowMs - *seenMs) / 1000);
        }
    }
    return peer;
}

}  // namespace

CSyncthingProbe::CSyncthingProbe(std::string apiKey, Clock::time_point deadline)
    : m_strApiKey(std::move(apiKey)), m_deadline(deadline) {}

void CSyncthingProbe::probe(CStatusReportDTO& report, int64_t nowMs) {
    CSyncthingStateDTO syncthing;
    // The && order matters: deviceId may be dereferenced only because askIdentity returns true
    // solely after setting it.
    syncthing.answering = askIdentity(syncthing) &&
                          askPeers(*syncthing.deviceId, nowMs, report.peers) &&
                          askFolders(*syncthing.deviceId, report.peers, report.folders);
    if (!syncthing.answering) syncthing.error = m_strError;
    // Stored after a failure as well, so an id or version already learnt is reported beside the
    // error.
    report.syncthing = syncthing;
}

bool CSyncthingProbe::askIdentity(CSyncthingStateDTO& syncthing) {
    CSystemStatusDTO status;
    if (!ask(
            "GET /rest/system/status",
            [&](Rest& rest) { return rest.getSystemStatus(m_strApiKey); }, status)) {
        return false;
    }
    // Without an own id, askPeers could not tell this node from its peers.
    if (!status.myID || status.myID->empty()) {
        m_strError = "GET /rest/system/status: the answer holds no device id";
        return false;
    }
    syncthing.deviceId = status.myID;
    CSystemVersionDTO version;
    if (!ask(
            "GET /rest/system/version",
            [&](Rest& rest) { return rest.getSystemVersion(m_strApiKey); }, version)) {
        return false;
    }
    syncthing.version = version.version;
    return true;
}

bool CSyncthingProbe::askPeers(const std::string& ownId, int64_t nowMs,
                               std::vector<CPeerStateDTO>& peers) {
    std::vector<CDeviceDTO> devices;
    CConnectionsDTO connections;
    std::map<std::string, CDeviceStatsDTO> stats;
    // All three answers are in hand before the first peer is added, so a failure here leaves the
    // list as it was.
    if (!ask(
            "GET /rest/config/devices",
            [&](Rest& rest) { return rest.getConfigDevices(m_strApiKey); }, devices) ||
        !ask(
            "GET /rest/system/connections",
            [&](Rest& rest) { return rest.getConnections(m_strApiKey); }, connections) ||
        !ask(
            "GET /rest/stats/device", [&](Rest& rest) { return rest.getDeviceStats(m_strApiKey); },
            stats)) {
        return false;
    }
    for (const CDeviceDTO& device : devices) {
        if (device.deviceID && *device.deviceID != ownId) {
            peers.push_back(peerOf(device, connections, stats, nowMs));
        }
    }
    // The id breaks ties between peers of the same name, which keeps the order the same from run
    // to run.
    std::sort(peers.begin(), peers.end(), [](const CPeerStateDTO& a, const CPeerStateDTO& b) {
        return std::tie(nameOrId(a), a.deviceId) < std::tie(nameOrId(b), b.deviceId);
    });
    return true;
}

bool CSyncthingProbe::askFolders(const std::string& ownId, const std::vector<CPeerStateDTO>& peers,
                                 std::vector<CFolderStateDTO>& folders) {
    std::vector<CConfigFolderDTO> configs;
    if (!ask(
            "GET /rest/config/folders",
            [&](Rest& rest) { return rest.getConfigFolders(m_strApiKey); }, configs)) {
        return false;
    }
    for (const CConfigFolderDTO& config : configs) {
        if (!config.id) continue;
        // Added before it is asked about, so a folder whose questions fail stays in the list with
        // what was learnt so far.
        folders.emplace_back();
        if (!askFolderState(config, ownId, peers, folders.back())) return false;
    }
    return true;
}

bool CSyncthingProbe::askFolderState(const CConfigFolderDTO& config, const std::string& ownId,
                                     const std::vector<CPeerStateDTO>& peers,
                                     CFolderStateDTO& folder) {
    folder.id = *config.id;
    folder.path = config.path;
    CFolderStatusDTO status;
    if (!ask(
            "GET /rest/db/status?folder=" + folder.id,
            [&](Rest& rest) { return rest.getFolderStatus(m_strApiKey, folder.id); }, status)) {
        return false;
    }
    folder.state = status.state;
    if (status.error && !status.error->empty()) folder.error = status.error;
    folder.completion = folderCompletion(status);
    folder.needItems = status.needTotalItems;
    folder.needBytes = status.needBytes;

    // One question for all peers; each peer's own only when some peer is behind.
    CCompletionDTO all;
    if (!ask(
            "GET /rest/db/completion?folder=" + folder.id,
            [&](Rest& rest) { return rest.getCompletion(m_strApiKey, folder.id); }, all)) {
        return false;
    }
    // An empty folder.peers therefore means nobody is behind, or that the configuration lists no
    // devices to ask about.
    if (isComplete(all) || !config.devices) return true;
    for (const CConfigFolderDeviceDTO& device : *config.devices) {
        if (!device.deviceID || *device.deviceID == ownId) continue;
        const std::string& id = *device.deviceID;
        CCompletionDTO one;
        if (!ask(
                "GET /rest/db/completion?folder=" + folder.id + "&device=" + id,
                [&](Rest& rest) { return rest.getCompletion(m_strApiKey, folder.id, id); }, one)) {
            return false;
        }
        if (isComplete(one)) continue;
        const CPeerStateDTO* peer = findPeer(peers, id);
        // A device missing from the peer list is still reported, by id alone. A missing percentage
        // becomes 0, but a missing item count stays missing.
        folder.peers.push_back(
            {peer ? peer->name : std::nullopt, id, one.completion.value_or(0), one.needItems});
    }
    return true;
}

// Writes `answer` only on success; otherwise it is left untouched and m_strError holds the reason.
template <class T, class Call>
bool CSyncthingProbe::ask(const std::string& what, Call call, T& answer) {
    using std::chrono::milliseconds;
    // The cast drops fractions, so less than one millisecond left counts as none.
    const auto remaining = std::chrono::duration_cast<milliseconds>(m_deadline - Clock::now());
    if (remaining.count() <= 0) {
        m_strError = what + ": not asked, no time was left";
        return false;
    }
    // With 300 ms left the call gets 300 ms; with 2500 ms left it gets the 1000 ms limit.
    Rest rest(Rest::kDefaultHost, Rest::kDefaultPort, std::min(remaining, kCallTimeLimit));
    SCallResult result = callSyncthing([&] { return call(rest); });
    // Must come before the switch: the Answered case dereferences `read` unchecked, relying on a
    // value being there whenever the outcome is Answered.
    std::optional<T> read = readBody<T>(result, CJsonObjectMapper());
    switch (result.outcome) {
        case CallOutcome::Answered:
            answer = std::move(*read);
            return true;
        case CallOutcome::Unreachable:
            m_strError = result.error;
            break;
        case CallOutcome::Refused:
            m_strError = what + " answered HTTP " + std::to_string(result.statusCode);
            break;
        case CallOutcome::Unreadable:
            m_strError = what + ": " + result.error;
            break;
    }
    return false;
}
