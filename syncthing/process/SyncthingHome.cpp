/*
 * Keeps the home directory of an earlier run when it can still be used, and otherwise has the
 * syncthing program generate one. prepare() keeps a home in which homeProblem() finds nothing; one
 * with a problem goes through replace(), which renames it to the aside directory and generates in
 * the freed place. The origin is set before generation runs, so it describes a usable home only
 * after prepare() or replace() returned true. deviceId() reads the certificate from disk at each
 * call, so it follows a replacement.
 */
#include "syncthing/process/SyncthingHome.h"

#include "platform/Logging.h"
#include "syncthing/peers/DeviceId.h"
#include "syncthing/process/HomeCheck.h"

#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace {

const int kGenerateWaitMs = 30000;

bool pathExists(const QString& path) {
    struct stat info {};
    // lstat does not follow links, so a dangling symbolic link still counts as something in the
    // way.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// Removes what is at `path`, a directory with its contents or anything else.
bool removePath(const QString& path) {
    const QFileInfo info(path);
    // A link to a directory is removed as a link, below; removeRecursively() here would empty the
    // directory it points to.
    if (info.isDir() && !info.isSymLink()) return QDir(path).removeRecursively();
    return QFile::remove(path) || !pathExists(path);
}

}  // namespace

CSyncthingHome::CSyncthingHome(QString dir) : m_strDir(std::move(dir)) {}

bool CSyncthingHome::prepare(const QString& program) {
    m_enOrigin = Origin::Fresh;
    if (pathExists(m_strDir)) {
        const std::string problem = homeProblem(m_strDir);
        if (problem.empty()) {
            m_enOrigin = Origin::Kept;
            return true;
        }
        return replace(program, problem);
    }
    return generate(program);
}

bool CSyncthingHome::replace(const QString& program, const std::string& why) {
    if (!moveAside(why)) return false;
    m_enOrigin = Origin::Replaced;
    return generate(program);
}

std::string CSyncthingHome::deviceId() const {
    QFile cert(m_strDir + "/cert.pem");
    if (!cert.open(QIODevice::ReadOnly)) return std::string();
    return deviceIdOfCertificate(cert.read(64 * 1024));
}

bool CSyncthingHome::moveAside(const std::string& why) {
    const QString aside = asideDir();
    // One set-aside home is kept at most: the older one goes first, because rename() fails on a
    // directory that is not empty.
    if (pathExists(aside) && !removePath(aside)) {
        QLOG_ERROR("syncthing home %s cannot be used (%s) and %s cannot be removed to make room",
                   m_strDir.toUtf8().constData(), why.c_str(), aside.toUtf8().constData());
        return false;
    }
    if (::rename(QFile::encodeName(m_strDir).constData(), QFile::encodeName(aside).constData()) !=
        0) {
        QLOG_ERROR("syncthing home %s cannot be used (%s) and cannot be moved aside",
                   m_strDir.toUtf8().constData(), why.c_str());
        return false;
    }
    QLOG_ERROR(
        "syncthing home %s cannot be used (%s): moved to %s, syncthing starts as a new device",
        m_strDir.toUtf8().constData(), why.c_str(), aside.toUtf8().constData());
    return true;
}

// The identity and a configuration exist before the server starts, so the device id
// is known at once and the server never runs on its built-in defaults.
bool CSyncthingHome::generate(const QString& program) {
    QProcess run;
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(program,
              {"generate", "--home=" + m_strDir, "--no-default-folder", "--skip-port-probing"});
    // Each wait has its own limit, so a run can take up to 60 s before it counts as failed.
    const bool done = run.waitForStarted(kGenerateWaitMs) && run.waitForFinished(kGenerateWaitMs);
    if (!done || run.exitStatus() != QProcess::NormalExit || run.exitCode() != 0 ||
        !QFile::exists(configFile())) {
        QLOG_ERROR("cannot generate a syncthing home in %s", m_strDir.toUtf8().constData());
        return false;
    }
    return true;
}
