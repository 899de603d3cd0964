/*
 * Builds one node's status report by filling a single CStatusReportDTO step by step and judging it
 * last. The order matters: the time is set first because the alarm journal and the Syncthing probe
 * are given it, the node's name and single-node flag steer later steps, and the folders must be
 * listed before their figures and catching-up marks can be filled in. A failure to read the system
 * information, the alarm journal or the settings becomes a line in `undetermined`, and the
 * remaining steps still run.
 */
#include "status/NodeStatus.h"

#include "node/AlarmJournalReader.h"
#include "node/NodeSummary.h"
#include "platform/FileUtil.h"
#include "platform/SysInfo.h"
#include "settings/NodeApiKey.h"
#include "settings/ServiceSettings.h"
#include "status/FolderFigures.h"
#include "status/ServiceProbe.h"
#include "status/StatusVerdict.h"
#include "status/SyncthingProbe.h"

#include <algorithm>

namespace {

using qor_public::CFileUtil;

int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void readNode(CSysInfoInterface& sysInfo, CStatusReportDTO& report) {
    // Set before the reading that can fail, so the root is in the report either way.
    report.node.root = CFileUtil::getSimplePath(CFileUtil::getCurModuleDir() + "/../..");
    SNodeInfo node;
    if (sysInfo.getLocalNodeInfo(node) != 0) {
        report.undetermined.push_back(
            "system information: " + CFileUtil::getPathOfCfgFile("sysinfo.xml", "platform") +
            " cannot be read");
        // The name stays null and singleNode false, so Syncthing is still asked, while
        // readCatchingUp later gives up for want of a name.
        return;
    }
    report.node.name = node.name;
    report.node.description = node.description;
    report.node.singleNode = isSingleNode(node);
}

void readAlarms(CStatusReportDTO& report) {
    CAlarmStateDTO alarms;
    std::string error;
    if (readAlarmJournal(CFileUtil::getNodeLayout().alarmJournal(), report.timeMs, alarms, error)) {
        report.alarms = alarms;
    } else {
        report.undetermined.push_back("alarm journal: " + error);
    }
}

void readExpectedNodes(const vantrel::SServiceSettings& settings, CStatusReportDTO& report) {
    for (const std::string& name : settings.clusterNodes) {
        if (report.node.name && name == *report.node.name) continue;
        CExpectedNodeDTO node;
        node.name = name;
        for (const CPeerStateDTO& peer : report.peers) {
            // One connected peer of the name is enough: when two devices carry it and one is down,
            // the node still counts as connected.
            node.connected |= peer.connected && peer.name && *peer.name == name;
        }
        report.expectedNodes.push_back(node);
    }
}

void askSyncthing(std::chrono::steady_clock::time_point deadline, CStatusReportDTO& report) {
    vantrel::SServiceSettings settings;
    std::string error;
    // The key is resolved only once the settings have loaded. After either failure `syncthing`
    // stays null, which the verdict takes as not asked rather than not answering.
    if (!vantrel::loadServiceSettings(settings, error) ||
        !vantrel::resolveNodeApiKey(settings, false, error)) {
        report.undetermined.push_back("settings: " + error);
        return;
    }
    CSyncthingProbe(settings.apiKey, deadline).probe(report, report.timeMs);
    fillFolderFigures(CFileUtil::getNodeLayout().dataDir(), report.folders);
    readExpectedNodes(settings, report);
}

// The service says which folders catch up in its own summary, in the plant file.
void readCatchingUp(CStatusReportDTO& report) {
    if (!report.node.name || !report.service.running.value_or(false)) return;
    const std::optional<CPlantFileDTO> plant =
        readPlantFile(CFileUtil::getNodeLayout().plantView());
    if (!plant || !plant->nodes) return;
    const auto own = plant->nodes->find(*report.node.name);
    if (own == plant->nodes->end() || !own->second.summary) return;
    // A summary without the list counts as an empty list, so each folder's mark is then false.
    const auto catchingUp = own->second.summary->catchingUp.value_or(std::vector<std::string>());
    for (CFolderStateDTO& folder : report.folders) {
        folder.catchingUp =
            std::find(catchingUp.begin(), catchingUp.end(), folder.id) != catchingUp.end();
    }
}

}  // namespace

CStatusReportDTO collectNodeStatus(CSysInfoInterface& sysInfo,
                                   std::chrono::steady_clock::time_point deadline) {
    CStatusReportDTO report;
    report.timeMs = nowMs();
    readNode(sysInfo, report);
    report.service = probeService(CFileUtil::getNodeLayout(), report.undetermined);
    readAlarms(report);
    report.serviceMetrics = readNodeMetrics(CFileUtil::getNodeLayout().dataDir());
    // On a single node the service only registers and starts no Syncthing.
    if (!report.node.singleNode) askSyncthing(deadline, report);
    readCatchingUp(report);
    judgeReport(report);
    return report;
}
