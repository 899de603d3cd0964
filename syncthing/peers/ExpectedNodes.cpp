/*
 * Keeps a last-heard time and a raised flag for each expected node, and turns silence into an
 * alarm and a later broadcast into its clearing. The flag follows what the sink accepted, so a
 * refused alarm or clear is tried again on a later call.
 */
#include "syncthing/peers/ExpectedNodes.h"

CExpectedNodes::CExpectedNodes(CAlarmTexts texts, AlarmSink sink,
                               const std::vector<std::string>& names, const std::string& ownName,
                               Clock::time_point start)
    : m_objTexts(std::move(texts)), m_sink(std::move(sink)) {
    for (const std::string& name : names) {
        // The silence limit runs from the start time, and a name listed twice shares one entry.
        if (name != ownName) m_mapNodes[name].lastHeard = start;
    }
}

void CExpectedNodes::heard(const std::string& nodeName, Clock::time_point now) {
    const auto node = m_mapNodes.find(nodeName);
    // Nodes outside the expected list are ignored and never added.
    if (node == m_mapNodes.end()) return;
    node->second.lastHeard = now;
    if (node->second.raised && send(qor_idlfile::ALM_STYLE_CLEAR, nodeName)) {
        node->second.raised = false;
    }
}

void CExpectedNodes::onCycle(Clock::time_point now) {
    for (auto& node : m_mapNodes) {
        if (node.second.raised || now - node.second.lastHeard < kSilenceLimit) continue;
        // A failed send leaves the flag false, so the next cycle tries again.
        node.second.raised = send(qor_idlfile::ALM_STYLE_DEFAULT, node.first);
    }
}

void CExpectedNodes::clearRaised() {
    for (auto& node : m_mapNodes) {
        if (node.second.raised && send(qor_idlfile::ALM_STYLE_CLEAR, node.first)) {
            node.second.raised = false;
        }
    }
}

bool CExpectedNodes::send(qor_idlfile::enAlmStyle style, const std::string& missing) {
    const SAlarmText alarm = m_objTexts.nodeMissing(missing);
    return m_sink(qor_service::ALARM_STATUS_NODE_MISSING, style, alarm.keyIdTag, alarm.text);
}
