// The deployment's nodes that this node expects to hear on the bus ([cluster] nodes).
// A node whose peers never appear (a cable pulled at boot, a wrong route, a peer that
// never started) would otherwise look healthy for ever: the unreachable-peer alarm
// covers only peers once heard. An expected node not heard for kSilenceLimit raises
// alarm 1066, cleared when it is heard again. Times come in as arguments.
#pragma once

#include "syncthing/alarms/AlarmSender.h"
#include "syncthing/alarms/AlarmTexts.h"

#include <chrono>
#include <map>
#include <string>
#include <vector>

class CExpectedNodes {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kSilenceLimit{60};

    // `names`: the expected nodes; this node's own name among them is left out. A
    // node not heard yet counts as silent since `start`.
    CExpectedNodes(CAlarmTexts texts, AlarmSink sink, const std::vector<std::string>& names,
                   const std::string& ownName, Clock::time_point start);

    // A broadcast that names `nodeName` arrived.
    void heard(const std::string& nodeName, Clock::time_point now);
    // Once per cycle: raises the alarm of every expected node silent for too long.
    void onCycle(Clock::time_point now);
    // The orderly stop: clears every alarm raised and not cleared yet.
    void clearRaised();

private:
    struct SNode {
        Clock::time_point lastHeard;
        bool raised = false;
    };

    bool send(qor_idlfile::enAlmStyle style, const std::string& missing);

    CAlarmTexts m_objTexts;
    AlarmSink m_sink;
    std::map<std::string, SNode> m_mapNodes;
};
