#include "syncthing/process/SyncthingProcess.h"

#include "platform/FileUtil.h"
#include "platform/Logging.h"
#include "rest/SynctingRestOp.h"

#include <signal.h>
#include <sys/statvfs.h>
#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QThread>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

namespace {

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

// Syncthing's work waits for everything else on the node, the bus first: a bus
// connection that misses its pings on a node short of processor time is closed, and
// every peer then drops the node. Syncthing lowers its own priority only to nice 11,
// which was not enough when many nodes started on few processors. nice(1) runs it in
// its own place, so the process started is Syncthing's.
void launchAtLowestPriority(QProcess& server, const QString& program, QStringList arguments) {
#ifdef Q_OS_WIN
    server.setProgram(program);
#else
    server.setProgram("/usr/bin/nice");
    arguments = QStringList{"-n", "19", program} + arguments;
#endif
    server.setArguments(arguments);
}

// The key goes through the environment: a command line is readable by every local user.
// Without STHASHING, Syncthing 1.19 spends about a second of CPU at every start on
// benchmarking two SHA-256 implementations before it opens its REST API, and picks
// minio/sha256-simd, which selects the fastest code the CPU supports by itself.
// Releases without the choice ignore the variable. An operator's own setting stays.
QProcessEnvironment serverEnvironment(const std::string& apiKey) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("STGUIAPIKEY", QString::fromStdString(apiKey));
    if (!environment.contains("STHASHING")) environment.insert("STHASHING", "minio");
    return environment;
}

enum class ChildRun { NotStarted, NotFinished, Finished };

ChildRun runToEnd(QProcess& child, const QStringList& arguments,
                  int waitMs = CSyncthingProcess::kChildWaitMs) {
    child.start(CSyncthingProcess::program(), arguments, QIODevice::ReadWrite);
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

// The fields of /proc/PID/stat after the process's name, the state first; none for a
// process that is gone or a zombie.
QList<QByteArray> liveProcessStat(qint64 pid) {
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return {};
    const QByteArray statLine = stat.readAll();
    const int nameEnd = statLine.lastIndexOf(')');  // a name may hold blanks and ')'
    if (nameEnd < 0) return {};
    const QList<QByteArray> fields = statLine.mid(nameEnd + 2).split(' ');
    if (fields.isEmpty() || fields.front() == "Z") return {};
    return fields;
}

// When the live process `pid` started, in clock ticks after boot; 0 when none runs.
// A pid and its start time name one process for as long as it lives, whatever it
// executes meanwhile.
unsigned long long liveProcessStart(qint64 pid) {
    const int kStartTimeAfterState = 19;  // the 22nd field of the line, the state the 3rd
    const QList<QByteArray> fields = liveProcessStat(pid);
    if (fields.size() <= kStartTimeAfterState) return 0;
    return fields[kStartTimeAfterState].toULongLong();
}

// True while `pid` is a live (not zombie) process with `homeDir` in its command line.
// Only for the processes this object did not start: a command line reads empty while
// its process executes another program, which takes long on a busy node.
bool serverRuns(qint64 pid, const QString& homeDir) {
    QFile cmdline(QString("/proc/%1/cmdline").arg(pid));
    if (liveProcessStat(pid).isEmpty() || !cmdline.open(QIODevice::ReadOnly)) return false;
    return cmdline.readAll().split('\0').contains(("--home=" + homeDir).toUtf8());
}

std::string syncthingLogFile() {
    const CNodeLayout layout = qor_public::CFileUtil::getNodeLayout();
    qor_public::CFileUtil::makeDataDir(layout.logDir());
    return layout.syncthingLog();
}

bool isPid(const std::string& name) {
    return !name.empty() && std::all_of(name.begin(), name.end(),
                                        [](unsigned char c) { return std::isdigit(c) != 0; });
}

template <class RunsProbe>
bool waitForServerEnd(RunsProbe runs) {
    for (int waitedMs = 0; runs(); waitedMs += kServerPollMs) {
        if (waitedMs >= kServerEndMs) return false;
        QThread::msleep(kServerPollMs);
    }
    return true;
}

}  // namespace

CSyncthingProcess::CSyncthingProcess(QString homeDir, std::string apiKey, unsigned short restPort)
    : m_strHomeDir(std::move(homeDir)),
      m_strApiKey(std::move(apiKey)),
      m_nRestPort(restPort),
      m_objHome(m_strHomeDir) {}

QString CSyncthingProcess::program() {
    return QString::fromStdString(qor_public::CFileUtil::getPathOfBinFile("syncthing"));
}

bool CSyncthingProcess::prepareHome(const SStartConfig& start) {
    m_stStart = start;
    return m_objHome.prepare(program()) && writeStartCfg();
}

bool CSyncthingProcess::replaceHome(const std::string& why) {
    return m_objHome.replace(program(), why) && writeStartCfg();
}

bool CSyncthingProcess::writeStartCfg() {
    SStartConfig start = m_stStart;
    start.ownDeviceId = m_objHome.deviceId();
    start.guiAddress =
        std::string(CSynctingRestOp::kDefaultHost) + ":" + std::to_string(m_nRestPort);
    start.guiUser = kGuiUser;
    start.guiPasswordHash = unknowablePasswordHash();
    std::string error;
    if (writeStartConfig(m_objHome.configFile(), start, m_setHeldFolders, error)) return true;
    QLOG_ERROR("cannot write syncthing config: %s", error.c_str());
    return false;
}

bool CSyncthingProcess::start() {
    // nice(1) would start and report a missing program only by its exit status.
    const QString syncthing = program();
    if (!qor_public::CFileUtil::isExecutableFile(syncthing.toStdString())) {
        QLOG_ERROR("cannot start detached syncthing srv!");
        return false;
    }
    QProcess server;
    const QString log = QString::fromStdString(syncthingLogFile());
    launchAtLowestPriority(server, syncthing, startArguments(m_strHomeDir, log));
    server.setProcessEnvironment(serverEnvironment(m_strApiKey));
    // The server outlives this process; its log file has all it prints.
    server.setStandardOutputFile(QProcess::nullDevice());
    server.setStandardErrorFile(QProcess::nullDevice());
    if (!server.startDetached(&m_nServerPid)) {
        QLOG_ERROR("cannot start detached syncthing srv!");
        return false;
    }
    // nice(1) runs, and then becomes the server: the start time stays the process's.
    m_nServerStart = liveProcessStart(m_nServerPid);
    return true;
}

bool CSyncthingProcess::stop(int waitMs) {
    // The client tool finds the server through the home's configuration: without one
    // (a first start) there is no server it could reach, and no tool to run.
    if (!QFile::exists(m_objHome.configFile())) return true;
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

bool CSyncthingProcess::stopOrLog(int waitMs) {
    if (stop(waitMs)) return true;
    QLOG_ERROR("cannot stop syncthing");
    return false;
}

void CSyncthingProcess::stopOnExit() {
    stopOrLog(kStopOnExitWaitMs);
    endStartedServer();
}

bool CSyncthingProcess::readDeviceId() {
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
    return true;
}

bool CSyncthingProcess::ended() const { return m_nServerPid > 0 && !startedServerRuns(); }

bool CSyncthingProcess::startedServerRuns() const {
    return m_nServerPid > 0 && m_nServerStart != 0 &&
           liveProcessStart(m_nServerPid) == m_nServerStart;
}

CSyncthingSupervisor::SSeen CSyncthingProcess::seen() const {
    CSyncthingSupervisor::SSeen seen;
    seen.monitor = startedServerRuns();
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (!isPid(name)) continue;
        const qint64 pid = std::stoll(name);
        if (pid != m_nServerPid && serverRuns(pid, m_strHomeDir)) seen.serving = true;
    }
    return seen;
}

void CSyncthingProcess::endMonitor() {
    if (startedServerRuns()) ::kill(static_cast<pid_t>(m_nServerPid), SIGKILL);
}

bool CSyncthingProcess::homeShortOfSpace() const {
    struct statvfs disk {};
    const QByteArray home = m_strHomeDir.toUtf8();
    // A home that is gone is on its parent's disk.
    if (::statvfs(home.constData(), &disk) != 0 &&
        ::statvfs(QFileInfo(m_strHomeDir).absolutePath().toUtf8().constData(), &disk) != 0) {
        return false;
    }
    return disk.f_bavail * 100 < disk.f_blocks;
}

std::string CSyncthingProcess::lastLogLine() const {
    const int kTailBytes = 4096;
    std::ifstream log(syncthingLogFile(), std::ios::binary | std::ios::ate);
    if (!log) return std::string();
    const std::streamoff size = log.tellg();
    log.seekg(std::max<std::streamoff>(0, size - kTailBytes));
    std::string tail((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    const std::string text = trimmed(QByteArray::fromStdString(tail));
    const size_t lineEnd = text.find_last_of('\n');
    return lineEnd == std::string::npos ? text : text.substr(lineEnd + 1);
}

// The client tool cannot reach a server that has not opened its REST interface yet,
// and such a server would outlive the service: the one this object started is
// ended by a signal when the shutdown request did not end it.
void CSyncthingProcess::endStartedServer() {
    const auto runs = [this] { return startedServerRuns(); };
    if (m_nServerPid <= 0 || waitForServerEnd(runs)) return;
    QLOG_WARN("syncthing srv (pid %lld) outlived its shutdown request, terminating it",
              static_cast<long long>(m_nServerPid));
    ::kill(static_cast<pid_t>(m_nServerPid), SIGTERM);
    if (!waitForServerEnd(runs)) {
        QLOG_ERROR("syncthing srv (pid %lld) did not end", static_cast<long long>(m_nServerPid));
    }
}
