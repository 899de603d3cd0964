#include "ctl/CtlNode.h"

#include "platform/FileUtil.h"
#include "platform/NodeApiKey.h"
#include "platform/ServiceSettings.h"
#include "rest/SyncthingStatusDto.h"
#include "syncthing/FileSyncCfg.h"
#include "syncthing/SyncthingCall.h"

#include <vector>

namespace {

using qor_public::CFileUtil;

// Whether either folder configuration names the folder, whatever this node needs.
bool configured(const std::string& id) {
    for (const char* area : {"platform", "product"}) {
        std::vector<SFileSyncFolder> folders;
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
    qor_public::SServiceSettings settings;
    if (!qor_public::loadServiceSettings(settings, error) ||
        !qor_public::resolveNodeApiKey(settings, false, error)) {
        error = "cannot read the API key: " + error;
        return false;
    }
    m_strApiKey = settings.apiKey;
    m_ptrRestOp = CSynctingRestOp::createShared(CSynctingRestOp::kDefaultHost,
                                                CSynctingRestOp::kDefaultPort, kCallTimeLimit);
    return true;
}

bool CCtlNode::findFolder(const std::string& id, std::string& path, std::string& error) const {
    SCallResult result = callSyncthing([&] { return m_ptrRestOp->getConfigFolders(m_strApiKey); });
    const auto folders = readBody<DtoList<CConfigFolderDTO>>(result, m_objMapper);
    if (!result.answered()) {
        error = "Syncthing does not answer: " + result.describe();
        return false;
    }
    for (const CConfigFolderDTO& folder : folders->value_or(std::vector<CConfigFolderDTO>())) {
        if (folder.id && *folder.id == id && folder.path) {
            path = *folder.path;
            return true;
        }
    }
    error = configured(id) ? "folder " + id + " is not synchronised on this node"
                           : "unknown folder " + id;
    return false;
}

std::string CCtlNode::dataDir() const {
    return CFileUtil::getSimplePath(CFileUtil::getCurModuleDir() + "/../../data");
}
