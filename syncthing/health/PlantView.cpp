/*
 * Keeps the latest summary of each accepted node in m_mapHeard and mirrors that map to a file.
 * onCycle drives it all: it first drains the bus through takeSummaries, then, when a period falls
 * due, builds this node's own summary, sends it and files it beside the others. subscribe sets up
 * the reception that takeSummaries reads from. Entries are replaced but not removed here, so a
 * node gone quiet stays in the file with the time it was last heard.
 */
#include "syncthing/health/PlantView.h"

#include "node/NodeLayout.h"
#include "platform/Logging.h"
#include "platform/ReplaceFile.h"
#include "rest/JsonObjectMapper.h"

CPlantView::CPlantView(int appId, std::string nodeName, std::vector<std::string> plantNodes,
                       std::string dataDir, MakeSummary own, HeardNodes heard)
    : m_nAppId(appId),
      m_strNodeName(std::move(nodeName)),
      m_setPlantNodes(plantNodes.begin(), plantNodes.end()),
      m_strDataDir(std::move(dataDir)),
      m_makeOwn(std::move(own)),
      m_heardNodes(std::move(heard)),
      m_objComm(nullptr, nullptr) {}

bool CPlantView::subscribe() {
    m_objComm.setMaxMsgSize(kMaxNodeSummaryBytes);
    m_objComm.setAdmission([](const unsigned char* data, size_t size) {
        return parseNodeSummary(data, size).has_value();
    });
    if (!m_objComm.addSub(m_nAppId, kNodeSummaryChannel)) {
        QLOG_ERROR(
            "cannot subscribe to the node summaries (channel %d): vantrel-status "
            "--cluster shows this node alone",
            kNodeSummaryChannel);
        return false;
    }
    return true;
}

void CPlantView::onCycle(Clock::time_point now, std::int64_t nowMs) {
    const bool heardAny = takeSummaries(nowMs);
    // The first call finds no due time and so publishes at once; between periods the file is
    // rewritten only when a summary came in.
    if (m_nextPublish && now < *m_nextPublish) {
        if (heardAny) writeFile(nowMs);
        return;
    }
    m_nextPublish = nextSummaryDue(m_nextPublish, now);
    const CNodeSummaryDTO own = m_makeOwn(nowMs);
    publish(own);
    m_mapHeard[m_strNodeName] = CHeardNodeDTO{nowMs, own};
    writeFile(nowMs);
}

bool CPlantView::takeSummaries(std::int64_t nowMs) {
    bool heardAny = false;
    qor_net::CMbMessage message;
    // The count is tested before recvMsg, so a message beyond the limit is not taken and lost.
    for (int taken = 0; taken < kMostTakenPerCycle && m_objComm.recvMsg(message, 0); ++taken) {
        std::optional<CNodeSummaryDTO> summary =
            parseNodeSummary(message.getDataPtr(), message.getDataSize());
        if (!summary) continue;
        const std::string node = *summary->node;
        if (node == m_strNodeName || !inPlant(node)) continue;
        // A full map still updates the nodes it holds; only a new name is turned away.
        if (m_mapHeard.size() >= kMostNodes && m_mapHeard.count(node) == 0) continue;
        m_mapHeard[node] = CHeardNodeDTO{nowMs, std::move(*summary)};
        heardAny = true;
    }
    return heardAny;
}

bool CPlantView::inPlant(const std::string& node) const {
    // Without a configured list, membership is asked anew for each summary.
    if (!m_setPlantNodes.empty()) return m_setPlantNodes.count(node) != 0;
    return m_heardNodes().count(node) != 0;
}

void CPlantView::publish(const CNodeSummaryDTO& summary) {
    const std::string text = CJsonObjectMapper().writeToString(summary);
    qor_net::CMbMessage message;
    message.setSubject(m_nAppId, kNodeSummaryChannel);
    message.setData(text.data(), text.size());
    m_objComm.sendMsgToDomain(message, -1);  // the next period sends it again
}

void CPlantView::writeFile(std::int64_t nowMs) const {
    CPlantFileDTO file;
    file.periodS = kNodeSummaryPeriod.count();
    file.writtenMs = nowMs;
    file.nodes = m_mapHeard;
    replaceFile(CNodeLayout(m_strDataDir).plantView(), CJsonObjectMapper().writeToString(file));
}
