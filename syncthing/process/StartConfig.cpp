#include "syncthing/process/StartConfig.h"

#include "platform/BoundedXml.h"
#include "platform/RandomText.h"
#include "syncthing/folders/FolderGuard.h"

#include <QDomDocument>
#include <QFile>
#include <QSaveFile>
#include <vector>

namespace {

// The options of a closed network, as config.xml spells them.
const char* const kRedialIntervalS = "5";

const std::vector<std::pair<QString, QString>> kClosedNetworkOptions{
    {"globalAnnounceEnabled", "false"}, {"localAnnounceEnabled", "true"},
    {"relaysEnabled", "false"},         {"natEnabled", "false"},
    {"crashReportingEnabled", "false"}, {"urAccepted", "-1"},
    {"autoUpgradeIntervalH", "0"},      {"startBrowser", "false"},
};

QDomElement childElement(QDomElement parent, const QString& name) {
    QDomElement child = parent.firstChildElement(name);
    if (child.isNull()) {
        child = parent.appendChild(parent.ownerDocument().createElement(name)).toElement();
    }
    return child;
}

void setChildText(QDomElement parent, const QString& name, const QString& text) {
    QDomElement child = childElement(parent, name);
    while (child.hasChildNodes()) child.removeChild(child.firstChild());
    child.appendChild(parent.ownerDocument().createTextNode(text));
}

// The child elements named `name`, collected first: removing while walking skips.
std::vector<QDomElement> childElements(const QDomElement& parent, const QString& name) {
    std::vector<QDomElement> children;
    for (QDomElement child = parent.firstChildElement(name); !child.isNull();
         child = child.nextSiblingElement(name)) {
        children.push_back(child);
    }
    return children;
}

void removeOtherDevices(QDomElement parent, const QString& ownId) {
    for (QDomElement device : childElements(parent, "device")) {
        if (device.attribute("id") != ownId) parent.removeChild(device);
    }
}

void setWatchDelay(QDomElement folder, int watchDelayS) {
    folder.setAttribute("fsWatcherEnabled", "true");
    folder.setAttribute("fsWatcherDelayS", watchDelayS);
}

// The versioning command, quoted for Syncthing's word splitting, with the folder and
// the file Syncthing fills in.
QString keepCommandLine(const std::string& keepCommand) {
    QString quoted = QString::fromStdString(keepCommand);
    quoted.replace("'", "'\\''");
    return "'" + quoted + "' %FOLDER_PATH% %FILE_PATH%";
}

void setParam(QDomElement versioning, const QString& key, const QString& value) {
    QDomElement param = versioning.ownerDocument().createElement("param");
    param.setAttribute("key", key);
    param.setAttribute("val", value);
    versioning.insertBefore(param, versioning.firstChild());
}

// What a peer deletes or replaces goes to the folder's .stversions, which Syncthing
// never synchronises: with the keep command every version of it (the service cleans
// them out after `days`), without one Syncthing's trash can, one per path, which
// Syncthing cleans out. Syncthing's cleanoutDays 0 would keep it for ever, so 0 here
// is no versioning at all.
void setKeptFiles(QDomElement folder, int days, const std::string& keepCommand) {
    QDomElement versioning = childElement(folder, "versioning");
    for (QDomElement param : childElements(versioning, "param")) versioning.removeChild(param);
    if (days == 0) {
        versioning.removeAttribute("type");
    } else if (!keepCommand.empty()) {
        versioning.setAttribute("type", "external");
        setParam(versioning, "command", keepCommandLine(keepCommand));
    } else {
        versioning.setAttribute("type", "trashcan");
        setParam(versioning, "cleanoutDays", QString::number(days));
    }
}

void setFolderOptions(QDomElement folder, const SStartConfig& start) {
    setWatchDelay(folder, start.watchDelayS);
    setChildText(folder, "markerName", kFolderMarker);
    setKeptFiles(folder, start.keepDeletedDays, start.keepCommand);
}

std::set<std::string> keepConfiguredFolders(QDomElement root, const SStartConfig& start,
                                            const QString& ownId) {
    std::set<std::string> kept;
    for (QDomElement folder : childElements(root, "folder")) {
        const auto configured = start.folders.find(folder.attribute("id").toStdString());
        // A receive-only folder is a rebuild cut short: its missing files are still
        // local changes, which a send-receive folder would send as deletions. Without
        // its index it comes back as a new replica and only fetches.
        if (configured == start.folders.end() ||
            folder.attribute("path").toStdString() != configured->second ||
            folder.attribute("type") == "receiveonly") {
            root.removeChild(folder);
            continue;
        }
        removeOtherDevices(folder, ownId);
        setFolderOptions(folder, start);
        kept.insert(configured->first);
    }
    return kept;
}

void closeNetwork(QDomElement root) {
    QDomElement options = childElement(root, "options");
    for (const auto& option : kClosedNetworkOptions) {
        setChildText(options, option.first, option.second);
    }
}

// A peer that was away is dialled again within seconds of its return: Syncthing waits
// this long between dials of a device it cannot reach (60 s by default), also after
// the device was removed and added again.
void shortenRedial(QDomElement root) {
    setChildText(childElement(root, "options"), "reconnectionIntervalS", kRedialIntervalS);
}

void lockGui(QDomElement root, const SStartConfig& start) {
    QDomElement gui = childElement(root, "gui");
    gui.setAttribute("enabled", "true");
    gui.setAttribute("tls", "false");
    setChildText(gui, "address", QString::fromStdString(start.guiAddress));
    setChildText(gui, "user", QString::fromStdString(start.guiUser));
    setChildText(gui, "password", QString::fromStdString(start.guiPasswordHash));
    setChildText(gui, "insecureAdminAccess", "false");
}

}  // namespace

std::set<std::string> applyStartConfig(QDomDocument& config, const SStartConfig& start) {
    QDomElement root = config.documentElement();
    const QString ownId = QString::fromStdString(start.ownDeviceId);
    removeOtherDevices(root, ownId);
    std::set<std::string> kept = keepConfiguredFolders(root, start, ownId);
    QDomElement defaults = childElement(root, "defaults");
    setFolderOptions(childElement(defaults, "folder"), start);
    if (start.closedNetwork) closeNetwork(root);
    shortenRedial(root);
    lockGui(root, start);
    return kept;
}

bool writeStartConfig(const QString& path, const SStartConfig& start,
                      std::set<std::string>& keptFolders, std::string& error) {
    QFile file(path);
    QByteArray content;
    QDomDocument config;
    if (!file.open(QIODevice::ReadOnly) || !bounded_xml::readAll(file, content, error) ||
        !bounded_xml::setContent(config, content, nullptr, nullptr, nullptr)) {
        error = path.toStdString() + " cannot be read as XML";
        return false;
    }
    keptFolders = applyStartConfig(config, start);
    // Unbuffered: QSaveFile's commit() sees a failed write, not a failed final flush,
    // and on a full disk would rename an empty file over the configuration.
    const QByteArray text = config.toByteArray(4);
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered) ||
        out.write(text) != text.size() || !out.commit() ||
        !QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        error = path.toStdString() + " cannot be written: " + out.errorString().toStdString();
        out.cancelWriting();
        return false;
    }
    return true;
}

std::string unknowablePasswordHash() {
    // bcrypt's own base64 alphabet; cost 10, a 22-character salt and a 31-character hash.
    const std::string alphabet = "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    return "$2a$10$" + qor_public::randomText(53, alphabet);
}
