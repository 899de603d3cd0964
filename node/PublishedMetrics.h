// What the service counts for monitoring, and the peers it has known, kept in
// ROOT/data/run/metrics.json for vantrel-status --prometheus: counters that only grow
// (conflicts seen, pushes Syncthing took, starts of Syncthing's server after the first,
// reconnections to the bus) and every peer heard in the last day with its device id, so
// that a peer that stops reads "not connected" instead of vanishing from the metrics.
// The file is read back at start, so the counters go on across restarts of the service,
// and written when something changed, at most once a period. The files kept and
// restored are counted by the commands that keep and restore them, in counters of
// their own (node/CounterFile.h) that the service makes at its start.
#pragma once

#include "rest/SyncthingStatusDto.h"

#include <boost/describe.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

struct CKnownPeerDTO {
    DtoString device;      // its Syncthing device id
    DtoInt64 lastHeardMs;  // ms since the epoch
};
BOOST_DESCRIBE_STRUCT(CKnownPeerDTO, (), (device, lastHeardMs))

struct CPublishedMetricsDTO {
    DtoInt64 writtenMs;
    DtoMap<std::int64_t> counters;     // by name, see PublishedCounter
    DtoMap<CKnownPeerDTO> knownPeers;  // by node name
};
BOOST_DESCRIBE_STRUCT(CPublishedMetricsDTO, (), (writtenMs, counters, knownPeers))

// The counters' names in the file.
namespace published_counter {
constexpr const char* kConflictsSeen = "conflictsSeen";
constexpr const char* kPushes = "pushes";
constexpr const char* kSyncthingRestarts = "syncthingRestarts";
constexpr const char* kBusReconnects = "busReconnects";
// The commands' counters, each in a file of its own.
constexpr const char* kFilesKept = "filesKept";
constexpr const char* kFilesRestored = "filesRestored";
}  // namespace published_counter

// The file as written; nothing when it is missing or does not read as one.
std::optional<CPublishedMetricsDTO> readPublishedMetrics(const std::string& path);
// The node's metrics: the service's file with the commands' counters among its
// counters; nothing when neither the file nor a counter reads.
std::optional<CPublishedMetricsDTO> readNodeMetrics(const std::string& dataDir);

class CPublishedMetrics {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kWritePeriod{5};
    static constexpr std::chrono::seconds kRefreshPeriod{60};
    // A peer not heard this long is forgotten (list it in [cluster] nodes to keep it).
    static constexpr std::int64_t kForgetAfterMs = 24 * 3600 * 1000LL;
    // Peers kept at most: the oldest heard go first.
    static constexpr std::size_t kMostPeers = 1024;

    // Takes up the counters and peers of an earlier run from `dataDir`'s file, and makes
    // the commands' counters that are missing.
    explicit CPublishedMetrics(std::string dataDir);

    void count(const char* counter, std::int64_t by = 1);
    void heard(const std::string& nodeName, const std::string& deviceId, std::int64_t nowMs);
    // Every cycle: written when something changed and the period is over.
    void onCycle(Clock::time_point now, std::int64_t nowMs);

private:
    void forgetOldPeers(std::int64_t nowMs);

    const std::string m_strPath;
    CPublishedMetricsDTO m_objState;
    bool m_bChanged = false;
    std::optional<Clock::time_point> m_lastWrite;
};
