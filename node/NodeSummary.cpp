/*
 * Judges, words and checks node summaries. summaryVerdict derives a verdict from the figures, and
 * summaryHeadline puts that derived verdict before the details, without looking at the `verdict`
 * field. parseNodeSummary is the gate for summaries received as bytes: it checks size, form and
 * required fields before handing one on. nextSummaryDue keeps the sending rhythm.
 */
#include "node/NodeSummary.h"

#include "rest/JsonObjectMapper.h"

#include <fstream>
#include <set>
#include <sstream>

namespace {

const std::size_t kMaxNodeNameBytes = 64;
const std::size_t kMaxFolders = 64;

// A code listed with a count of 0 is not raised.
bool raised(const CNodeSummaryDTO& summary, const std::set<std::string>& codes) {
    if (!summary.alarms) return false;
    for (const auto& alarm : *summary.alarms) {
        if (codes.count(alarm.first) != 0 && alarm.second > 0) return true;
    }
    return false;
}

}  // namespace

std::string summaryVerdict(const CNodeSummaryDTO& summary) {
    if (raised(summary, {"1062", "1063", "1064", "1068"})) return "CRITICAL";
    // Being listed is enough: a folder's percent is not looked at.
    const bool behind = (summary.folders && !summary.folders->empty()) ||
                        (summary.catchingUp && !summary.catchingUp->empty());
    // A missing figure reads as 0, so a summary without any peer figures misses no peer, while one
    // expecting 2 and giving no connected count does.
    const bool peerMissing = summary.peersConnected.value_or(0) < summary.peersExpected.value_or(0);
    if (raised(summary, {"1066", "1067"}) || behind || peerMissing ||
        summary.conflicts.value_or(0) > 0) {
        return "WARNING";
    }
    return "OK";
}

std::string summaryHeadline(const CNodeSummaryDTO& summary) {
    std::string line = summaryVerdict(summary) + " - " +
                       std::to_string(summary.peersConnected.value_or(0)) + " of " +
                       std::to_string(summary.peersExpected.value_or(0)) + " peers connected";
    std::string codes;
    if (summary.alarms) {
        for (const auto& alarm : *summary.alarms) {
            // The separator goes before each code but the first; with 1062 at 1, 1066 at 0 and
            // 1068 at 2, the list holds 1062 and 1068.
            if (alarm.second > 0) codes += (codes.empty() ? "" : ", ") + alarm.first;
        }
    }
    if (!codes.empty()) line += "; alarms raised: " + codes;
    const std::size_t behind = summary.folders ? summary.folders->size() : 0;
    if (behind > 0)
        line += "; " + std::to_string(behind) + (behind == 1 ? " folder" : " folders") + " behind";
    std::string catchingUp;
    for (const std::string& folder : summary.catchingUp.value_or(std::vector<std::string>())) {
        catchingUp += (catchingUp.empty() ? "" : ", ") + folder;
    }
    if (!catchingUp.empty()) line += "; catching up: " + catchingUp;
    const int64_t conflicts = summary.conflicts.value_or(0);
    if (conflicts > 0)
        line += "; " + std::to_string(conflicts) + (conflicts == 1 ? " conflict" : " conflicts");
    return line;
}

std::optional<CNodeSummaryDTO> parseNodeSummary(const unsigned char* data, std::size_t size) {
    // Tested before the bytes are copied or parsed, so an oversized message costs nothing more.
    if (size > kMaxNodeSummaryBytes) return std::nullopt;
    CNodeSummaryDTO summary;
    try {
        // The length is passed explicitly, so `data` needs no terminating zero.
        summary = CJsonObjectMapper().readFromString<CNodeSummaryDTO>(
            std::string(reinterpret_cast<const char*>(data), size));
    } catch (const CJsonMappingError&) {
        return std::nullopt;
    }
    static const std::set<std::string> kVerdicts{"OK", "WARNING", "CRITICAL"};
    // Node, verdict and time are required, and each is tested for presence before it is read. The
    // other fields may be absent, which is why the functions above supply defaults. The verdict
    // must be one of the three words but is not compared with the figures.
    if (!summary.node || summary.node->empty() || summary.node->size() > kMaxNodeNameBytes ||
        !summary.verdict || kVerdicts.count(*summary.verdict) == 0 || !summary.timeMs ||
        (summary.folders && summary.folders->size() > kMaxFolders) ||
        (summary.catchingUp && summary.catchingUp->size() > kMaxFolders)) {
        return std::nullopt;
    }
    return summary;
}

std::optional<CPlantFileDTO> readPlantFile(const std::string& path) {
    return readJsonFile<CPlantFileDTO>(path);
}

std::chrono::steady_clock::time_point nextSummaryDue(
    std::optional<std::chrono::steady_clock::time_point> due,
    std::chrono::steady_clock::time_point now) {
    // With a 5 s period and a deadline at 10 s, sending at 10.3 s makes the next due at 15 s.
    // Sending at 15.2 s is a whole period late, so the next is due at 20.2 s instead of being sent
    // in a burst to catch up.
    if (due && now - *due < kNodeSummaryPeriod) return *due + kNodeSummaryPeriod;
    return now + kNodeSummaryPeriod;
}
