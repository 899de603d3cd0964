/*
 * Keeps the service's counters and the peers it has heard in memory and publishes them as a JSON
 * file. The constructor takes up the state an earlier run left, count and heard change it and mark
 * it changed, and onCycle, called repeatedly, decides when to write. Counters kept by the commands
 * live in files of their own, and readNodeMetrics merges them in for readers.
 */
#include "node/PublishedMetrics.h"

#include "node/CounterFile.h"
#include "node/NodeLayout.h"
#include "platform/FileUtil.h"
#include "platform/Logging.h"
#include "platform/ReplaceFile.h"
#include "rest/JsonObjectMapper.h"

#include <fstream>
#include <utility>
#include <vector>

namespace {

// The commands' counters: their files and their names among the counters.
std::vector<std::pair<std::string, const char*>> commandCounters(const CNodeLayout& layout) {
    return {{layout.keptFilesCount(), published_counter::kFilesKept},
            {layout.restoredFilesCount(), published_counter::kFilesRestored}};
}

}  // namespace

std::optional<CPublishedMetricsDTO> readPublishedMetrics(const std::string& path) {
    return readJsonFile<CPublishedMetricsDTO>(path);
}

// The commands' counts replace entries of the same name from the metrics file. If that file is
// missing, one readable counter is enough to give a result.
std::optional<CPublishedMetricsDTO> readNodeMetrics(const std::string& dataDir) {
    const CNodeLayout layout(dataDir);
    std::optional<CPublishedMetricsDTO> metrics = readPublishedMetrics(layout.metrics());
    for (const auto& counter : commandCounters(layout)) {
        const std::optional<std::int64_t> count = readCounterFile(counter.first);
        if (!count) continue;
        if (!metrics) metrics.emplace();
        if (!metrics->counters) metrics->counters.emplace();
        (*metrics->counters)[counter.second] = *count;
    }
    return metrics;
}

CPublishedMetrics::CPublishedMetrics(std::string dataDir)
    : m_strPath(CNodeLayout(dataDir).metrics()) {
    // Must come first: opening a counter file can create the file but not its directory.
    qor_public::CFileUtil::makeDataDir(CNodeLayout(dataDir).runDir());
    for (const auto& counter : commandCounters(CNodeLayout(dataDir))) {
        std::string error;
        if (!createCounterFile(counter.first, error)) {
            QLOG_WARN("the count of %s is not kept: %s", counter.second, error.c_str());
        }
    }
    // Opened just to tell a file that is there but does not parse, which is worth a warning, from
    // one that is missing, as on a first start.
    std::ifstream exists(m_strPath);
    if (std::optional<CPublishedMetricsDTO> earlier = readPublishedMetrics(m_strPath)) {
        m_objState = std::move(*earlier);
    } else if (exists) {
        QLOG_WARN("%s does not read as metrics; its counters start again from 0",
                  m_strPath.c_str());
    }
    // A file read back may lack either map, and count, heard and forgetOldPeers dereference them
    // without a check.
    if (!m_objState.counters) m_objState.counters.emplace();
    if (!m_objState.knownPeers) m_objState.knownPeers.emplace();
}

void CPublishedMetrics::count(const char* counter, std::int64_t by) {
    // Keeps the counters from going down, and a call that adds nothing from causing a write.
    if (by <= 0) return;
    (*m_objState.counters)[counter] += by;
    m_bChanged = true;
}

void CPublishedMetrics::heard(const std::string& nodeName, const std::string& deviceId,
                              std::int64_t nowMs) {
    // Adds the node if it is new; a new node, or a known one with another device id, counts as a
    // change.
    CKnownPeerDTO& peer = (*m_objState.knownPeers)[nodeName];
    // The time is written only with another change: once a period is enough for a day.
    if (peer.device != deviceId) m_bChanged = true;
    peer.device = deviceId;
    peer.lastHeardMs = nowMs;
}

void CPublishedMetrics::onCycle(Clock::time_point now, std::int64_t nowMs) {
    if (m_lastWrite && now - *m_lastWrite < kWritePeriod) return;
    // Runs before the test of m_bChanged, because dropping a peer sets it.
    forgetOldPeers(nowMs);
    // Unchanged, it is still written now and then, so that the peers' times read back
    // at the next start are not much older than they are.
    if (!m_bChanged && m_lastWrite && now - *m_lastWrite < kRefreshPeriod) return;
    m_objState.writtenMs = nowMs;
    // A failed write leaves m_bChanged set, so the state is tried again. m_lastWrite moves on
    // either way, which puts that attempt a kWritePeriod later rather than in the next cycle.
    if (replaceFile(m_strPath, CJsonObjectMapper().writeToString(m_objState))) {
        m_bChanged = false;
    }
    m_lastWrite = now;
}

void CPublishedMetrics::forgetOldPeers(std::int64_t nowMs) {
    auto& peers = *m_objState.knownPeers;
    for (auto it = peers.begin(); it != peers.end();) {
        // A peer without a time counts as heard at 0, so it is dropped as soon as nowMs exceeds
        // the limit.
        if (nowMs - it->second.lastHeardMs.value_or(0) > kForgetAfterMs) {
            it = peers.erase(it);
            m_bChanged = true;
        } else {
            ++it;
        }
    }
    // Each pass removes the one peer heard longest ago, so three peers over the limit take three
    // passes. Among equal times the first in the map's order goes.
    while (peers.size() > kMostPeers) {
        auto oldest = peers.begin();
        for (auto it = peers.begin(); it != peers.end(); ++it) {
            if (it->second.lastHeardMs < oldest->second.lastHeardMs) oldest = it;
        }
        peers.erase(oldest);
        m_bChanged = true;
    }
}
