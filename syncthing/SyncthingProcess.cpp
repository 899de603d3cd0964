#include "SyncthingMngThread.h"

#include "platform/FileUtil.h"
#include "platform/Logging.h"
#include "syncthing/MngThreadCommon.h"
#include "syncthing/StartConfig.h"

#include <signal.h>
#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QThread>

using namespace mng_thread;

namespace {

// A stop must not wait on a server that accepts the shutdown request and never answers.
const int kStopCliWaitMs = 5000;
const int kServerEndMs = 3000;
const int kServerPollMs = 100;
const int kLogMaxBytes = 10 * 1024 * 1024;
const int kLogOldFiles = 3;
// The GUI asks this user for a password nobody knows: only the API key gets in.
const char* const kGuiUser = "vantrel";

// Syncthing writes its log itself and rotates it, so it cannot outgrow the disk; what
// it prints goes to the same file.
QStringList startArguments(const QString& homeDir, const QString& logFile) {
    QStringList arguments{"--home=" + homeDir};
#ifdef Q_OS_WIN
    arguments << "--no-console";  // a Windows-only switch; Syncthing elsewhere rejects it
#endif
    arguments << "--no-browser"
              << "--no-default-folder"
              << "--no-upgrade"
              << "--logfile=" + logFile << "--log-max-size=" + QString::number(kLogMaxBytes)
              << "--log-max-old-files=" + QString::number(kLogOldFiles);
    return arguments;
}

// The key goes through the environment: a command line is readable by every local user.
QProcessEnvironment environmentWithApiKey(const std::string& apiKey) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("STGUIAPIKEY", QString::fromStdString(apiKey));
    return environment;
}

enum class ChildRun { NotStarted, NotFinished, Finished };

ChildRun runToEnd(QProcess& child, const QStringList& arguments, int waitMs = kChildWaitMs) {
    child.start(syncthingProgram(), arguments, QIODevice::ReadWrite);
    if (!child.waitForStarted(waitMs)) return ChildRun::NotStarted;
    if (!child.waitForFinished(waitMs)) return ChildRun::NotFinished;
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

}  // namespace

bool SyncthingMngThread::startSyncthing() {
    QProcess server;
    server.setProgram(syncthingProgram());
    const QString log =
        QString::fromStdString(qor_public::CFileUtil::getDataDir("log") + "/syncthing.log");
    server.setArguments(startArguments(m_strHomeDir, log));
    server.setProcessEnvironment(environmentWithApiKey(m_stSettings.apiKey));
    // The server outlives this process; its log file has all it prints.
    server.setStandardOutputFile(QProcess::nullDevice());
    server.setStandardErrorFile(QProcess::nullDevice());
    if (!server.startDetached(&m_nServerPid)) {
        QLOG_ERROR("cannot start detached syncthing srv!");
        return false;
    }
    m_nEventSince = 0;
    return true;
}

// Done once the client tool has run to its end, whether or not a server was running.
bool SyncthingMngThread::stopSyncthing() { return stopSyncthingWithin(kChildWaitMs); }

bool SyncthingMngThread::stopSyncthingWithin(int waitMs) {
    QProcess cli;
    const ChildRun run =
        runToEnd(cli, {"cli", "--home=" + m_strHomeDir, "operations", "shutdown"}, waitMs);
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
    rebuildBroadcastMsg();
    return true;
}

bool SyncthingMngThread::prepareSyncthingHome() {
    return m_objHome.prepare(syncthingProgram()) && writeStartCfg();
}

bool SyncthingMngThread::writeStartCfg() {
    SStartConfig start;
    start.ownDeviceId = m_objHome.deviceId();
    start.folders = m_mapFolders;
    start.closedNetwork = m_stSettings.closedNetwork;
    start.watchDelayS = m_stSettings.watchDelayS;
    start.guiAddress = std::string(CSynctingRestOp::kDefaultHost) + ":" +
                       std::to_string(CSynctingRestOp::kDefaultPort);
    start.guiUser = kGuiUser;
    start.guiPasswordHash = unknowablePasswordHash();
    std::string error;
    if (writeStartConfig(m_objHome.configFile(), start, error)) return true;
    QLOG_ERROR("cannot write syncthing config: %s", error.c_str());
    return false;
}

// Syncthing ends by itself when it refuses the kept home (a configuration it cannot
// read, say); the node then comes back as a new device rather than not at all.
void SyncthingMngThread::startOverFromNewHome() {
    if (!m_objHome.replace(syncthingProgram(), "syncthing did not start from it") ||
        !writeStartCfg() || !startSyncthing()) {
        QLOG_ERROR("cannot start syncthing from a new home");
        return;
    }
    if (getDeviceId()) waitForRestApi();
}

// The peers will see this node as a device they never met: its stale files may come
// back as conflicts, and the operator should know why.
void SyncthingMngThread::alarmIdentityReset() {
    const SAlarmText alarm = m_objAlarmTexts.identityReset();
    sendAlarm(qor_service::ALARM_STATUS_IDENTITY_RESET, qor_idlfile::ALM_STYLE_DEFAULT,
              alarm.keyIdTag, alarm.text);
}

bool SyncthingMngThread::serverEnded() const {
    return m_nServerPid > 0 && !serverRuns(m_nServerPid, m_strHomeDir);
}

bool SyncthingMngThread::stopSyncthingOrLog(int waitMs) {
    if (stopSyncthingWithin(waitMs)) return true;
    QLOG_ERROR("cannot stop syncthing");
    return false;
}

void SyncthingMngThread::stopOnExit() {
    stopSyncthingOrLog(kStopCliWaitMs);
    endStartedServer();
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
