/*
 * Works out which folders this node synchronises. The names of the enabled processes are collected
 * first, because the two configuration files read afterwards are filtered by them. Each folder
 * kept gets a directory, an entry in the folder map and an ignore file.
 */
#include "SyncthingMngThread.h"

#include "platform/FileUtil.h"
#include "platform/Logging.h"
#include "syncthing/FileSyncCfg.h"
#include "syncthing/IgnoreFile.h"

#include <QDir>
#include <QFileInfo>

namespace {

const int kBaseAppId = 1;

// One enabled process is enough; a folder that lists no process is never kept.
bool isNeededByEnabledProcess(const SFileSyncFolder& folder, const std::set<std::string>& enabled) {
    for (const std::string& process : folder.processes) {
        if (enabled.count(process) != 0) return true;
    }
    return false;
}

// An absolute path is returned unchanged. A relative one is joined to the data directory and
// cleaned: "../x" under /r/data gives /r/x.
QString folderDir(const QString& path, const QString& dataDir) {
    if (QDir::isAbsolutePath(path)) return path;
    return QDir::cleanPath(dataDir + QDir::separator() + path);
}

}  // namespace

bool SyncthingMngThread::loadCfg() {
    if (!createSysInfoInstance(m_ptrSysInfo)) {
        QLOG_FATAL("createSysInfoInstance() return false !");
        return false;
    }
    if (!getEnabledProcess()) {
        QLOG_ERROR("cannot get enabled process!");
        return false;
    }
    const std::string platformCfg =
        qor_public::CFileUtil::getPathOfCfgFile("file_sync_cfg.xml", "platform");
    const std::string productCfg =
        qor_public::CFileUtil::getPathOfCfgFile("file_sync_cfg.xml", "product");
    // The platform file goes first, so a product folder of the same name replaces its path in the
    // map. Either file failing ends the load.
    for (const std::string& path : {platformCfg, productCfg}) {
        if (!loadFileSyncConf(path)) {
            QLOG_ERROR("cannot load plat cfg!");
            return false;
        }
    }
    return true;
}

bool SyncthingMngThread::getEnabledProcess() {
    SNodeInfo node;  // only needs to be known
    if (m_ptrSysInfo->getLocalNodeInfo(node) != 0) {
        QLOG_FATAL("getLocalNodeInfo() failed !");
        return false;
    }
    std::vector<qor_public::SAppDeploy> apps;
    if (m_ptrSysInfo->getLocalDeployInfo(apps) != 0) {
        QLOG_FATAL("获取本机部署信息失败");
        return false;
    }
    addEnableProcessByAppid(kBaseAppId);  // counts whether deployed or not
    // The result is not checked: an application whose process list cannot be read is logged and
    // adds no names, and the others still count.
    for (const qor_public::SAppDeploy& app : apps) addEnableProcessByAppid(app.appId);
    return true;
}

bool SyncthingMngThread::addEnableProcessByAppid(const int appId) {
    std::map<int, std::vector<qor_public::SProcessInfo>> processes;
    if (m_ptrSysInfo->getAppProcessList(appId, processes) != 0) {
        QLOG_ERROR("获取%d应用的进程列表失败", appId);
        return false;
    }
    // Indexing the map yields an empty list when the application has no entry, so the loop then
    // adds nothing.
    for (const qor_public::SProcessInfo& process : processes[appId]) {
        // Names from all applications share one set, so a process disabled in one still counts if
        // another has it enabled.
        if (!process.disabled) m_setEnabledProcs.insert(process.procName);
    }
    return true;
}

bool SyncthingMngThread::loadFileSyncConf(const std::string& path) {
    std::vector<SFileSyncFolder> folders;
    if (!readFileSyncCfg(path, folders)) return false;
    for (const SFileSyncFolder& folder : folders) {
        if (!isNeededByEnabledProcess(folder, m_setEnabledProcs)) continue;
        const QString dir = folderDir(folder.path, m_strDataDir);
        if (!QFileInfo::exists(dir)) QDir().mkpath(dir);
        m_mapFolders[folder.name] = dir.toStdString();
        writeIgnoreFile(dir.toStdString(), folder.patterns);
    }
    return true;
}
