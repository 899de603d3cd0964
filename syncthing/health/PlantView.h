// The plant at a glance: this node's summary goes out on the bus once a period, and the
// latest summary of every node of the plant is kept in ROOT/data/run/plant.json, which
// vantrel-status --cluster reads without asking anyone. A summary from a node outside
// the plant ([cluster] nodes, or without it the nodes heard announcing themselves), or
// one that does not read as a summary, is dropped like a malformed broadcast.
#pragma once

#include "node/NodeSummary.h"
#include "platform/MsgBus.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

class CPlantView {
public:
    using Clock = std::chrono::steady_clock;
    using MakeSummary = std::function<CNodeSummaryDTO(std::int64_t nowMs)>;
    using HeardNodes = std::function<std::set<std::string>()>;
    // Summaries taken in one cycle at most: a flood waits in the bounded queue.
    static constexpr int kMostTakenPerCycle = 1000;
    // Nodes kept at most.
    static constexpr std::size_t kMostNodes = 1024;

    CPlantView(int appId, std::string nodeName, std::vector<std::string> plantNodes,
               std::string dataDir, MakeSummary own, HeardNodes heard);

    bool subscribe();
    // Every cycle: the summaries arrived; once a period, this node's out and the file.
    void onCycle(Clock::time_point now, std::int64_t nowMs);

private:
    // True when a summary was taken.
    bool takeSummaries(std::int64_t nowMs);
    bool inPlant(const std::string& node) const;
    void publish(const CNodeSummaryDTO& summary);
    void writeFile(std::int64_t nowMs) const;

    int m_nAppId;
    std::string m_strNodeName;
    std::set<std::string> m_setPlantNodes;
    std::string m_strDataDir;
    MakeSummary m_makeOwn;
    HeardNodes m_heardNodes;
    qor_net::CMbCommunicator m_objComm;
    std::map<std::string, CHeardNodeDTO> m_mapHeard;
    std::optional<Clock::time_point> m_nextPublish;
};
