#include "SyncthingMngThread.h"

#include "platform/FileUtil.h"
#include "platform/Logging.h"
#include "syncthing/IgnoreFile.h"

#include <QByteArray>
#include <QDir>
#include <QDomDocument>
#include <QDomElement>
#include <QDomNodeList>
#include <QFile>
#include <QFileInfo>

namespace {

const int kBaseAppId = 1;

bool isNeededByEnabledProcess(const QDomElement& folder, const std::set<std::string>& enabled) {
    const QDomNodeList processes = folder.elementsByTagName("process");
    for (int i = 0; i < processes.size(); ++i) {
        const std::string name = processes.at(i).toElement().attribute("name").toStdString();
        if (enabled.count(name) != 0) return true;
    }
    return false;
}

QString folderDir(const QString& path, const QString& dataDir) {
    if (QDir::isAbsolutePath(path)) return path;
    return QDir::cleanPath(dataDir + QDir::separator() + path);
}

std::vector<std::string> patternsOf(const QDomNodeList& blacklists) {
    std::vector<std::string> patterns;
    for (int i = 0; i < blacklists.size(); ++i) {
        patterns.push_back(blacklists.at(i).toElement().attribute("pattern").toStdString());
    }
    return patterns;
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
    for (const qor_public::SAppDeploy& app : apps) addEnableProcessByAppid(app.appId);
    return true;
}

bool SyncthingMngThread::addEnableProcessByAppid(const int appId) {
    std::map<int, std::vector<qor_public::SProcessInfo>> processes;
    if (m_ptrSysInfo->getAppProcessList(appId, processes) != 0) {
        QLOG_ERROR("获取%d应用的进程列表失败", appId);
        return false;
    }
    for (const qor_public::SProcessInfo& process : processes[appId]) {
        if (!process.disabled) m_setEnabledProcs.insert(process.procName);
    }
    return true;
}

bool SyncthingMngThread::loadFileSyncConf(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.exists()) {
        QLOG_ERROR("%s doest not exist!", path.c_str());
        return false;
    }
    (void)file.open(QIODevice::ReadOnly);  // unreadable reads as empty and fails to parse
    const QByteArray content = file.readAll();
    QDomDocument document;
    QString error;
    int line = 0;
    int column = 0;
    if (!document.setContent(content, &error, &line, &column)) {
        QLOG_ERROR("%s failed to parse dom! content:%s", path.c_str(), content.constData());
        QLOG_ERROR("Error parsing XML: %s at line %d column %d", error.toStdString().c_str(), line,
                   column);
        return false;
    }
    // Below the root only: a root element named "folder" is not a folder.
    const QDomNodeList folders = document.documentElement().elementsByTagName("folder");
    for (int i = 0; i < folders.size(); ++i) {
        const QDomElement folder = folders.at(i).toElement();
        if (!isNeededByEnabledProcess(folder, m_setEnabledProcs)) continue;
        const QString dir = folderDir(folder.attribute("path"), m_strDataDir);
        if (!QFileInfo::exists(dir)) QDir().mkpath(dir);
        m_mapFolders[folder.attribute("name").toStdString()] = dir.toStdString();
        writeIgnoreFile(dir.toStdString(), patternsOf(folder.elementsByTagName("blacklist")));
    }
    return true;
}
