#include "SyncthingMngThread.h"

#include "platform/FileUtil.h"
#include "platform/Logging.h"
#include "platform/ServiceSettings.h"
#include "rest/JsonObjectMapper.h"
#include "rest/SynctingRestOp.h"
#include "rest/SyncthingDto.h"

#include <QByteArray>
#include <QDir>
#include <QDomDocument>
#include <QDomElement>
#include <QDomNodeList>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTextStream>
#include <QThread>
#include <rapidjson/document.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <vector>

namespace {

const int kPeriodMs = 1000;
const int kWatchdogMs = 180000;
const int kChildWaitMs = 30000;
const int kRetrySleepMs = 500;
const int kDeviceIdAttempts = 21;
const int kPushAttempts = 60;
const int kPeerLifetime = 5;
const int kBaseAppId = 1;
const int kAlarmClientKind = 1;
const int kAlarmType = 5;
const int kAlarmKeywordId = 21;
const int kMaxAlarmedConflicts = 10000;
const int kHttpOk = 200;
const int kServerEndMs = 3000;
const int kServerPollMs = 100;

QString syncthingProgram() {
    return QString::fromStdString(qor_public::CFileUtil::getPathOfBinFile("syncthing"));
}

// getCurModuleDir has no trailing separator, so one goes before the relative part.
QString installDir(const std::string& relative) {
    const std::string moduleDir = qor_public::CFileUtil::getCurModuleDir();
    return QString::fromStdString(qor_public::CFileUtil::getSimplePath(moduleDir + "/" + relative));
}

std::string loadApiKey() {
    qor_public::SServiceSettings settings;
    std::string error;
    if (!qor_public::loadServiceSettings(settings, error)) QLOG_ERROR("%s", error.c_str());
    return settings.apiKey;
}

// ---- Syncthing's command lines -------------------------------------------------

QStringList startArguments(const QString& homeDir) {
    QStringList arguments{"--home=" + homeDir};
#ifdef Q_OS_WIN
    arguments << "--no-console";  // a Windows-only switch; Syncthing elsewhere rejects it
#endif
    arguments << "--no-browser"
              << "--no-default-folder"
              << "--no-upgrade";
    return arguments;
}

// The key goes through the environment: a command line is readable by every local user.
QProcessEnvironment environmentWithApiKey(const std::string& apiKey) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("STGUIAPIKEY", QString::fromStdString(apiKey));
    return environment;
}

enum class ChildRun { NotStarted, NotFinished, Finished };

ChildRun runToEnd(QProcess& child, const QStringList& arguments) {
    child.start(syncthingProgram(), arguments, QIODevice::ReadWrite);
    if (!child.waitForStarted(kChildWaitMs)) return ChildRun::NotStarted;
    if (!child.waitForFinished(kChildWaitMs)) return ChildRun::NotFinished;
    return ChildRun::Finished;
}

bool exitedWithZero(const QProcess& child) {
    return child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
}

std::string trimmed(const QByteArray& text) {
    const std::string whitespace = " \t\r\n";
    const std::string all = text.toStdString();
    const size_t first = all.find_first_not_of(whitespace);
    if (first == std::string::npos) return std::string();
    return all.substr(first, all.find_last_not_of(whitespace) - first + 1);
}

// True while `pid` is a live (not zombie) Syncthing started with `homeDir`; the home
// in its command line guards against a pid the system has since given to another.
bool serverRuns(qint64 pid, const QString& homeDir) {
    QFile stat(QString("/proc/%1/stat").arg(pid));
    QFile cmdline(QString("/proc/%1/cmdline").arg(pid));
    if (!stat.open(QIODevice::ReadOnly) || !cmdline.open(QIODevice::ReadOnly)) return false;
    const QByteArray statLine = stat.readAll();
    const int nameEnd = statLine.lastIndexOf(')');  // the state follows the name
    if (nameEnd < 0 || statLine.mid(nameEnd + 2, 1) == "Z") return false;
    return cmdline.readAll().split('\0').contains(("--home=" + homeDir).toUtf8());
}

bool waitForServerEnd(qint64 pid, const QString& homeDir) {
    for (int waitedMs = 0; serverRuns(pid, homeDir); waitedMs += kServerPollMs) {
        if (waitedMs >= kServerEndMs) return false;
        QThread::msleep(kServerPollMs);
    }
    return true;
}

// ---- Synchronisation configuration ---------------------------------------------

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

// One pattern per line, then an empty line.
void writeIgnoreFile(const QString& dir, const QDomNodeList& blacklists) {
    QFile file(dir + QDir::separator() + ".stignore");
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        QLOG_ERROR("cannot write syncthing ignore file to dir:%s", dir.toStdString().c_str());
        return;
    }
    QTextStream out(&file);
    for (int i = 0; i < blacklists.size(); ++i) {
        out << blacklists.at(i).toElement().attribute("pattern") << '\n';
    }
    out << '\n';
}

// ---- Peer announcements ----------------------------------------------------------

int base32Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= '2' && c <= '7') return c - '2' + 26;
    return -1;
}

// Syncthing's Luhn mod 32 check character of `chars`.
char luhnBase32(const std::string& chars) {
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    const int n = 32;
    int factor = 1;
    int sum = 0;
    for (const char c : chars) {
        const int product = factor * base32Value(c);
        sum += product / n + product % n;
        factor = factor == 1 ? 2 : 1;
    }
    return alphabet[(n - sum % n) % n];
}

// Eight dash-joined groups of seven base32 characters; every 14th character is the
// check character of the 13 before it. Syncthing refuses a device list holding any
// other text, so such an id must never reach it.
bool isSyncthingDeviceId(const std::string& id) {
    const size_t groups = 8;
    const size_t groupLength = 7;
    const size_t checkedLength = 13;
    if (id.size() != groups * (groupLength + 1) - 1) return false;
    std::string chars;
    for (size_t i = 0; i < id.size(); ++i) {
        const bool dashPosition = i % (groupLength + 1) == groupLength;
        if (dashPosition != (id[i] == '-')) return false;
        if (dashPosition) continue;
        if (base32Value(id[i]) < 0) return false;
        chars += id[i];
    }
    for (size_t start = 0; start < chars.size(); start += checkedLength + 1) {
        if (luhnBase32(chars.substr(start, checkedLength)) != chars[start + checkedLength]) {
            return false;
        }
    }
    return true;
}

// The device id a broadcast announces; false for anything that is not one JSON
// object with a string "DEVICE_ID" holding an id of Syncthing's form.
bool readAnnouncedId(const qor_net::CMbMessage& msg, std::string& id) {
    const char* text = reinterpret_cast<const char*>(msg.getDataPtr());
    const size_t length = std::find(text, text + msg.getDataSize(), '\0') - text;
    rapidjson::Document document;
    document.Parse(text, length);
    if (document.HasParseError() || !document.IsObject()) return false;
    const auto member = document.FindMember("DEVICE_ID");  // the first of duplicate keys
    if (member == document.MemberEnd() || !member->value.IsString()) return false;
    id = member->value.GetString();  // ends at an escaped NUL, if any
    return isSyncthingDeviceId(id);
}

std::vector<std::string> drainAnnouncedIds(qor_net::CMbCommunicator& comm,
                                           const std::string& ownId) {
    std::vector<std::string> heard;
    qor_net::CMbMessage msg;
    while (comm.recvMsg(msg, 0)) {
        std::string id;
        if (readAnnouncedId(msg, id) && id != ownId) heard.push_back(id);
    }
    return heard;
}

// ---- Configuration push ----------------------------------------------------------

std::vector<CDeviceDTO> deviceList(const std::string& ownId, const std::map<std::string, int>& peers) {
    std::vector<CDeviceDTO> devices(1);
    devices.front().deviceID = ownId;
    for (const auto& peer : peers) {
        devices.emplace_back();
        devices.back().deviceID = peer.first;
    }
    return devices;
}

// Syncthing adds its own device to every folder by itself.
std::vector<CFolderDTO> folderList(const std::map<std::string, std::string>& folders,
                                   const std::map<std::string, int>& peers) {
    std::vector<CFolderDeivceDTO> sharedWith;
    for (const auto& peer : peers) {
        sharedWith.emplace_back();
        sharedWith.back().deviceId = peer.first;
    }
    std::vector<CFolderDTO> list;
    for (const auto& folder : folders) {
        list.emplace_back();
        list.back().id = folder.first;
        list.back().path = folder.second;
        list.back().devices = sharedWith;
    }
    return list;
}

// False after a refusal, which is logged and not retried; transport errors throw.
bool putCfgLists(CSynctingRestOp& restOp, const std::string& apiKey, const std::string& devices,
                 const std::string& folders) {
    const int devicesCode = restOp.putDevices(apiKey, devices)->getStatusCode();
    if (devicesCode != kHttpOk) {
        QLOG_ERROR("cannot put devices of syncthing! code:[%d]", devicesCode);
        return false;
    }
    const int foldersCode = restOp.putFolders(apiKey, folders)->getStatusCode();
    if (foldersCode != kHttpOk) {
        QLOG_ERROR("cannot put folders of syncthing! code:[%d]", foldersCode);
        return false;
    }
    return true;
}

// ---- Conflict events -------------------------------------------------------------

// The LocalIndexUpdated events after `since`; false when there are none to look at
// (the reason is logged).
bool pollEvents(CSynctingRestOp& restOp, const CJsonObjectMapper& mapper, const std::string& apiKey,
                int since, std::vector<LocalIndexUpdatedEvent>& events) {
    try {
        const std::shared_ptr<CRestResponse> response =
            restOp.getEvents(apiKey, "LocalIndexUpdated", 0, since);
        if (response->getStatusCode() != kHttpOk) {
            QLOG_ERROR("cannot get events of syncthing! code:[%d]", response->getStatusCode());
            return false;
        }
        const auto read =
            mapper.readFromString<DtoList<LocalIndexUpdatedEvent>>(response->readBodyToString());
        events = read.value_or(std::vector<LocalIndexUpdatedEvent>());
        return true;
    } catch (const std::exception& e) {
        QLOG_INFO("catch exception:%s", e.what());
        return false;
    }
}

// Only the first conflicting name of an event counts.
const std::string* firstConflictName(const LocalIndexUpdatedEvent& event) {
    if (!event.id || !event.data || !event.data->filenames) return nullptr;
    for (const std::string& name : *event.data->filenames) {
        if (name.find("conflict") != std::string::npos) return &name;
    }
    return nullptr;
}

int64_t nowMsSinceEpoch() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// ---- Lifecycle -------------------------------------------------------------------

SyncthingMngThread::SyncthingMngThread(const SAppRunInfo& appRunInfo)
    : CTimerThreadBase("SyncthingMngThread", kPeriodMs, kWatchdogMs, true),
      m_objComm(nullptr, nullptr),
      m_stAppRunInfo(appRunInfo),
      m_pAlmApi(nullptr),
      m_nEventSince(0),
      m_strApiKey(loadApiKey()),
      m_nServerPid(0) {
    m_strHomeDir = installDir("../../data/syncthing_home");
    m_strDataDir = installDir("../../data");
}

SyncthingMngThread::~SyncthingMngThread() {
    quit();  // no cycle may still run while the members go
    stopSyncthingOrLog();
    endStartedServer();
    if (m_pAlmApi != nullptr) {
        m_pAlmApi->suspendThread(true);
        delete m_pAlmApi;
        m_pAlmApi = nullptr;
    }
}

bool SyncthingMngThread::init() {
    if (!stopSyncthingOrLog()) return false;
    if (!loadCfg()) {
        QLOG_ERROR("cannot laod cfg");
        return false;
    }
    if (!cleanSyncthingHome()) {
        QLOG_ERROR("cannot clean syncthing homedir");
        return false;
    }
    if (!startSyncthing()) {
        QLOG_ERROR("cannot start syncthing ");
        return false;
    }
    if (!subscribeBroadcast()) return false;
    createRestClient();
    SNodeInfo node;
    if (m_ptrSysInfo->getLocalNodeInfo(node) != 0) {
        QLOG_ERROR("getLocalNodeInfo failed!");
        return false;
    }
    m_strNodeName = node.name;
    m_strNodeDesc = node.description;
    m_pAlmApi = new qor_service::CAlmApiForApp(node.domainId, kAlarmClientKind);
    m_pAlmApi->resumeThread();
    resume();
    return true;
}

bool SyncthingMngThread::stopSyncthingOrLog() {
    if (stopSyncthing()) return true;
    QLOG_ERROR("cannot stop syncthing");
    return false;
}

// The client tool cannot reach a server that has not opened its REST interface yet,
// and such a server would outlive the service: the one this object started is
// ended by a signal when the shutdown request did not end it.
void SyncthingMngThread::endStartedServer() {
    if (m_nServerPid <= 0 || waitForServerEnd(m_nServerPid, m_strHomeDir)) return;
    QLOG_WARN("syncthing srv (pid %lld) outlived its shutdown request, terminating it",
              static_cast<long long>(m_nServerPid));
    ::kill(static_cast<pid_t>(m_nServerPid), SIGTERM);
    if (!waitForServerEnd(m_nServerPid, m_strHomeDir)) {
        QLOG_ERROR("syncthing srv (pid %lld) did not end", static_cast<long long>(m_nServerPid));
    }
}

bool SyncthingMngThread::subscribeBroadcast() {
    const int channel = qor_net::CH_WEB_FILE_SYNCTHING_BROADCAST;
    if (!m_objComm.addSub(m_stAppRunInfo.appId, channel)) {
        QLOG_ERROR("订阅通道:%d[CH_WEB_FILE_SYNCTHING_BROADCAST]失败", channel);
        return false;
    }
    QLOG_INFO("订阅通道:%d[CH_WEB_FILE_SYNCTHING_BROADCAST]成功", channel);
    return true;
}

void SyncthingMngThread::createRestClient() {
    m_ptrObjMapper = std::make_shared<CJsonObjectMapper>();
    m_ptrRestOp = CSynctingRestOp::createShared();
}

int SyncthingMngThread::beforeExecute() {
    for (int retryCnt = 0; retryCnt < kDeviceIdAttempts; ++retryCnt) {
        if (getDeviceId()) return 0;
        QLOG_ERROR("cannot get device id,retryCnt:%d", retryCnt);
        if (!sleepUnlessQuitting(kRetrySleepMs)) return 1;
    }
    QLOG_ERROR("beyond limited times to get device id, stop syncthing");
    stopSyncthing();
    return 1;
}

void SyncthingMngThread::execute() {
    getEventAndAlarm();
    broadcast();
    recvBroadcastAndReConf();
}

// ---- Syncthing process control -------------------------------------------------------

bool SyncthingMngThread::startSyncthing() {
    QProcess server;
    server.setProgram(syncthingProgram());
    server.setArguments(startArguments(m_strHomeDir));
    server.setProcessEnvironment(environmentWithApiKey(m_strApiKey));
    // The server outlives this process; its output goes to a log of its own.
    const QString log =
        QString::fromStdString(qor_public::CFileUtil::getDataDir("log") + "/syncthing.log");
    server.setStandardOutputFile(log, QIODevice::Append);
    server.setStandardErrorFile(log, QIODevice::Append);
    if (!server.startDetached(&m_nServerPid)) {
        QLOG_ERROR("cannot start detached syncthing srv!");
        return false;
    }
    m_nEventSince = 0;
    return true;
}

// Done once the client tool has run to its end, whether or not a server was running.
bool SyncthingMngThread::stopSyncthing() {
    QProcess cli;
    const ChildRun run = runToEnd(cli, {"cli", "--home=" + m_strHomeDir, "operations", "shutdown"});
    if (run == ChildRun::NotStarted) {
        QLOG_ERROR("cannot start syncthing cli tool to terminate syncthing srv.");
        return false;
    }
    if (run == ChildRun::NotFinished) {
        QLOG_ERROR("cannot terminate syncthing cli tool.");
        return false;
    }
    return true;
}

// Fails until the freshly started server has written its certificate.
bool SyncthingMngThread::getDeviceId() {
    QProcess idRun;
    const ChildRun run = runToEnd(idRun, {"--home=" + m_strHomeDir, "--device-id"});
    if (run == ChildRun::NotStarted) {
        QLOG_ERROR("cannot start syncthing srv to get device id");
        return false;
    }
    if (run == ChildRun::NotFinished || !exitedWithZero(idRun)) {
        QLOG_ERROR("cannot terminate syncthing srv to get device id");
        return false;
    }
    m_strDeviceId = trimmed(idRun.readAllStandardOutput());
    QLOG_INFO("current syncthing deviceId is %s", m_strDeviceId.c_str());
    m_strBroadcastMsg = "{\"DEVICE_ID\":\"" + m_strDeviceId + "\"}";
    return true;
}

bool SyncthingMngThread::cleanSyncthingHome() { return QDir(m_strHomeDir).removeRecursively(); }

// ---- Synchronisation configuration ---------------------------------------------------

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
        writeIgnoreFile(dir, folder.elementsByTagName("blacklist"));
    }
    return true;
}

// ---- Peer discovery and configuration push -------------------------------------------

void SyncthingMngThread::broadcast() {
    qor_net::CMbMessage msg;
    msg.setData(m_strBroadcastMsg.data(), m_strBroadcastMsg.size());
    msg.setSubject(m_stAppRunInfo.appId, qor_net::CH_WEB_FILE_SYNCTHING_BROADCAST);
    if (!m_objComm.sendMsgToDomain(msg, -1)) QLOG_ERROR("cannot send broadcast msg");
}

// An exception from deleteDevice ends the cycle here: the entry stays with lifetime
// 0 and its removal is tried again in the next cycle.
void SyncthingMngThread::recvBroadcastAndReConf() {
    bool changed = false;
    const std::vector<std::string> heard = drainAnnouncedIds(m_objComm, m_strDeviceId);
    for (const std::string& id : heard) {
        if (m_mapPeerDevices.count(id) != 0) continue;
        QLOG_INFO("device id:[%s] added!", id.c_str());
        changed = true;
    }
    for (const std::string& id : heard) m_mapPeerDevices[id] = kPeerLifetime;

    for (auto peer = m_mapPeerDevices.begin(); peer != m_mapPeerDevices.end();) {
        if (--peer->second > 0) {
            ++peer;
            continue;
        }
        QLOG_INFO("device id:[%s] removed!", peer->first.c_str());
        deleteDevice(peer->first);
        peer = m_mapPeerDevices.erase(peer);
        changed = true;
    }
    if (changed) genSyncthingCfg();
}

// Syncthing's PUT of the device list never removes a device; only this does.
void SyncthingMngThread::deleteDevice(const std::string& deviceId) {
    const int code = m_ptrRestOp->deleteDevice(m_strApiKey, deviceId)->getStatusCode();
    if (code != kHttpOk) QLOG_ERROR("cannot delete deviceId:[%s]! code:[%d]", deviceId.c_str(), code);
}

// Transport errors are retried, since Syncthing may still be starting; a refusal is not.
void SyncthingMngThread::genSyncthingCfg() {
    const std::string devices =
        m_ptrObjMapper->writeToString(deviceList(m_strDeviceId, m_mapPeerDevices));
    const std::string folders =
        m_ptrObjMapper->writeToString(folderList(m_mapFolders, m_mapPeerDevices));
    for (int retryCnt = 0; retryCnt < kPushAttempts; ++retryCnt) {
        try {
            if (putCfgLists(*m_ptrRestOp, m_strApiKey, devices, folders) && retryCnt > 0) {
                QLOG_INFO("genSyncthingCfg done! total retry cnt:%d", retryCnt);
            }
            return;
        } catch (const std::exception& e) {
            QLOG_INFO("catch exception:%s,retry cnt:[%d]", e.what(), retryCnt);
        }
        QThread::msleep(kRetrySleepMs);
    }
}

// ---- Conflict alarms ------------------------------------------------------------------

// The cursor moves only with an alarm, so events without a new conflict come back
// in later polls.
void SyncthingMngThread::getEventAndAlarm() {
    std::vector<LocalIndexUpdatedEvent> events;
    if (!pollEvents(*m_ptrRestOp, *m_ptrObjMapper, m_strApiKey, m_nEventSince, events)) return;
    for (const LocalIndexUpdatedEvent& event : events) {
        const std::string* name = firstConflictName(event);
        if (name == nullptr) continue;
        const QString conflict = QString::fromStdString(*name);
        if (m_setAlarmedConflicts.contains(conflict)) continue;
        m_nEventSince = *event.id;
        const std::string text = "冲突 " + m_strNodeName + "(" + m_strNodeDesc + ")" +
                                 event.data->folder.value_or(std::string()) +
                                 QString(QDir::separator()).toStdString() + *name;
        sendAlarm(qor_service::ALARM_STATUS_FILE_CONFLICT, qor_idlfile::ALM_STYLE_DEFAULT,
                  m_strNodeName + "_fileConflicts", text);
        m_setAlarmedConflicts.insert(conflict);
        if (m_setAlarmedConflicts.size() > kMaxAlarmedConflicts) m_setAlarmedConflicts.clear();
    }
}

bool SyncthingMngThread::sendAlarm(qor_service::enAlarmStatus status, qor_idlfile::enAlmStyle style,
                                   std::string keyIdTag, std::string almText) {
    qor_idlfile::SAppAddAlm record;
    qor_idlfile::SAlmInfoFromApp* info = record.add_alm_info();
    info->set_alm_type(kAlarmType);
    info->set_status(status);
    info->set_time_stamp(nowMsSinceEpoch());
    info->set_location_id(m_stAppRunInfo.locationId);
    info->set_alm_style(style);
    info->set_key_id_tag(keyIdTag);
    qor_idlfile::SAlmKeyword* keyword = info->add_alm_keyword();
    keyword->set_id(kAlarmKeywordId);
    keyword->set_value(almText);
    const bool sent = m_pAlmApi->addAlarm(record);
    if (sent) {
        QLOG_INFO("发送告警信息成功，告警内容[%s]", almText.c_str());
    } else {
        QLOG_ERROR("发送告警信息失败，告警内容[%s]", almText.c_str());
    }
    return sent;
}
