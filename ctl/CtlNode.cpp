/*
 * Connects a command to the Syncthing of this node and answers questions about its folders and
 * devices. open() must succeed before the other queries, because it stores the API key and creates
 * the client they use. Each query asks Syncthing anew and nothing is cached, while dataDir() needs
 * neither key nor client.
 */
#include "ctl/CtlNode.h"

#include "node/FileSyncCfg.h"
#include "platform/FileUtil.h"
#include "platform/SysInfo.h"
#include "rest/SyncthingCall.h"
#include "rest/SyncthingDto.h"
#include "rest/SyncthingStatusDto.h"
#include "settings/NodeApiKey.h"
#include "settings/ServiceSettings.h"

#include <vector>

namespace {

using qor_public::CFileUtil;

// Callers look names up by Syncthing's short device id, so map keys cut to another length would
// not match.
const std::size_t kShortIdLength = 7;

// Whether either folder configuration names the folder, whatever this node needs.
bool configured(const std::string& id) {
    for (const char* area : {"platform", "product"}) {
        std::vector<SFileSyncFolder> folders;
        // A configuration that cannot be read is passed over, so the answer then rests on the
        // other one, and is false when neither can be read.
        if (!readFileSyncCfg(CFileUtil::getPathOfCfgFile("file_sync_cfg.xml", area), folders)) {
            continue;
        }
        for (const SFileSyncFolder& folder : folders) {
            if (folder.name == id) return true;
        }
    }
    return false;
}

}  // namespace

bool CCtlNode::open(std::string& error) {
    vantrel::SServiceSettings settings;
    if (!vantrel::loadServiceSettings(settings, error) ||
        !vantrel::resolveNodeApiKey(settings, false, error)) {
        error = "cannot read the API key: " + error;
        return false;
    }
    m_strApiKey = settings.apiKey;
    m_ptrRestOp = CSynctingRestOp::createShared(CSynctingRestOp::kDefaultHost,
                                                CSynctingRestOp::kDefaultPort, kCallTimeLimit);
    return true;
}

bool CCtlNode::listFolders(std::map<std::string, std::string>& folders, std::string& error) const {
    SCallResult result = callSyncthing([&] { return m_ptrRestOp->getConfigFolders(m_strApiKey); });
    const auto held = readBody<DtoList<CConfigFolderDTO>>(result, m_objMapper);
    if (!result.answered()) {
        error = "Syncthing does not answer: " + result.describe();
        return false;
    }
    for (const CConfigFolderDTO& folder : held->value_or(std::vector<CConfigFolderDTO>())) {
        // Entries without an id or a path are left out. The map is added to, not cleared, so the
        // caller should pass an empty one.
        if (folder.id && folder.path) folders[*folder.id] = *folder.path;
    }
    return true;
}

std::map<std::string, std::string> CCtlNode::nodeNamesByShortId() const {
    std::map<std::string, std::string> names;
    const auto devices = readSyncthing<DtoList<CDeviceDTO>>(
        [&] { return m_ptrRestOp->getConfigDevices(m_strApiKey); }, m_objMapper);
    for (const CDeviceDTO& device : devices&&* devices ? **devices : std::vector<CDeviceDTO>()) {
        // Devices without a name get no entry, so callers find nothing and fall back to showing
        // the short id.
        if (!device.deviceID || !device.name || device.name->empty()) continue;
        names[device.deviceID->substr(0, kShortIdLength)] = *device.name;
    }
    const auto status = readSyncthing<CSystemStatusDTO>(
        [&] { return m_ptrRestOp->getSystemStatus(m_strApiKey); }, m_objMapper);
    boost::shared_ptr<CSysInfoInterface> sysInfo;
    SNodeInfo self;
    if (status && status->myID && createSysInfoInstance(sysInfo) &&
        sysInfo->getLocalNodeInfo(self) == 0) {
        // Written after the peers, so this node's own name replaces whatever Syncthing's device
        // list gave for the same id.
        names[status->myID->substr(0, kShortIdLength)] = self.name;
    }
    return names;
}

bool CCtlNode::findFolder(const std::string& id, std::string& path, std::string& error) const {
    std::map<std::string, std::string> folders;
    if (!listFolders(folders, error)) return false;
    const auto found = folders.find(id);
    if (found != folders.end()) {
        path = found->second;
        return true;
    }
    // The configuration files only choose between the two messages; whether a folder is found
    // depends on Syncthing's list alone.
    error = configured(id) ? "folder " + id + " is not synchronised on this node"
                           : "unknown folder " + id;
    return false;
}

std::string CCtlNode::dataDir() const { return CFileUtil::getNodeLayout().dataDir(); }
