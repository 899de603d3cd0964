/*
 * Builds the folder map in two stages that share the set of enabled process names. The set has to
 * be filled before addFolders() runs, since a folder is matched against it at that moment and is
 * not looked at again later.
 */
#include "syncthing/config/FolderSelection.h"

#include "node/FileSyncCfg.h"
#include "platform/Logging.h"
#include "syncthing/config/IgnoreFile.h"

#include <QDir>
#include <QFileInfo>
#include <vector>

namespace {

const int kBaseAppId = 1;

// One enabled process is enough; a folder that lists none is not selected.
bool isNeededByEnabledProcess(const SFileSyncFolder& folder, const std::set<std::string>& enabled) {
    for (const std::string& process : folder.processes) {
        if (enabled.count(process) != 0) return true;
    }
    return false;
}

QString folderDir(const QString& path, const QString& dataDir) {
    if (QDir::isAbsolutePath(path)) return path;
    // With data directory "/d", the path "x/../y" becomes "/d/y".
    return QDir::cleanPath(dataDir + QDir::separator() + path);
}

}  // namespace

bool CFolderSelection::readEnabledProcesses(CSysInfoInterface& sysInfo) {
    SNodeInfo node;  // only needs to be known
    if (sysInfo.getLocalNodeInfo(node) != 0) {
        QLOG_FATAL("getLocalNodeInfo() failed !");
        return false;
    }
    std::vector<qor_public::SAppDeploy> apps;
    if (sysInfo.getLocalDeployInfo(apps) != 0) {
        QLOG_FATAL("获取本机部署信息失败");
        return false;
    }
    // The results of these calls are not checked: an application whose process list cannot be read
    // adds no names, and the others still count.
    addEnabledProcesses(sysInfo, kBaseAppId);  // counts whether deployed or not
    for (const qor_public::SAppDeploy& app : apps) addEnabledProcesses(sysInfo, app.appId);
    return true;
}

bool CFolderSelection::addEnabledProcesses(CSysInfoInterface& sysInfo, int appId) {
    std::map<int, std::vector<qor_public::SProcessInfo>> processes;
    if (sysInfo.getAppProcessList(appId, processes) != 0) {
        QLOG_ERROR("获取%d应用的进程列表失败", appId);
        return false;
    }
    for (const qor_public::SProcessInfo& process : processes[appId]) {
        // Names are only ever added, so a process disabled in one application still counts when
        // another has it enabled.
        if (!process.disabled) m_setEnabledProcs.insert(process.procName);
    }
    return true;
}

bool CFolderSelection::addFolders(const std::string& cfgPath) {
    std::vector<SFileSyncFolder> folders;
    if (!readFileSyncCfg(cfgPath, folders)) return false;
    for (const SFileSyncFolder& folder : folders) {
        if (!isNeededByEnabledProcess(folder, m_setEnabledProcs)) continue;
        const QString dir = folderDir(folder.path, m_strDataDir);
        // Made before the ignore file, which is written inside it; mkpath also creates missing
        // parents.
        if (!QFileInfo::exists(dir)) QDir().mkpath(dir);
        // A name that comes again, in this file or a later one, replaces the earlier directory, so
        // the order of the calls decides which one stays.
        m_mapFolders[folder.name] = dir.toStdString();
        writeIgnoreFile(dir.toStdString(), folder.patterns);
    }
    return true;
}
