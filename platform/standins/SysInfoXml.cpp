// System information answered from ROOT/cfg/platform/sysinfo.xml. The file is read
// again by every call, so each answer reflects the file as it is now and a broken
// file fails the call that meets it.
#include "platform/SysInfo.h"

#include "platform/BoundedXml.h"
#include "platform/FileUtil.h"
#include "platform/Logging.h"

#include <QByteArray>
#include <QDomDocument>
#include <QFile>
#include <QString>
#include <boost/make_shared.hpp>

namespace {

// Answers queries about the local node, its services and its applications by turning elements and
// attributes of one XML document into plain structs. A query parses the document into a local
// QDomDocument through load(), picks direct children of the root, and converts attributes with
// readName, readInt and readBool. These helpers log what they reject and return false, which the
// query passes on as kFailed. Objects hold just a constant path, so queries leave nothing behind
// for one another and can come in any order. Output arguments may be partly filled after a
// failure, so callers should use them only on kOk.
const int kOk = 0;
const int kFailed = 1;
// readNode writes indexes 0 to 7, so SNodeInfo::addresses needs room for at least this many
// entries.
const int kMaxAddresses = 8;

QString toQt(const std::string& text) { return QString::fromUtf8(text.c_str()); }

class CSysInfoXml : public CSysInfoInterface {
public:
    explicit CSysInfoXml(std::string path) : m_strPath(std::move(path)) {}

    int getLocalNodeInfo(SNodeInfo& node) override {
        QDomDocument doc;
        QDomElement element;
        if (!load(doc) || !findNode(doc, element)) return kFailed;
        return readNode(element, node) ? kOk : kFailed;
    }

    // The node name comes from the <node> element, while the three ids come from the matching
    // <service>. The && chain stops at the first bad attribute, so a bad appId leaves nodeName and
    // domainId already overwritten and locationId untouched.
    int getAppRunInfo(const std::string& appName, SAppRunInfo& info) override {
        QDomDocument doc;
        QDomElement node;
        if (!load(doc) || !findNode(doc, node)) return kFailed;
        const QDomElement service = findService(doc, toQt(appName));
        if (service.isNull()) {
            QLOG_ERROR("%s: no <service name=\"%s\">", m_strPath.c_str(), appName.c_str());
            return kFailed;
        }
        const bool read = readName(node, info.nodeName) &&
                          readInt(service, "domainId", info.domainId) &&
                          readInt(service, "appId", info.appId) &&
                          readInt(service, "locationId", info.locationId);
        return read ? kOk : kFailed;
    }

    int getLocalDeployInfo(std::vector<qor_public::SAppDeploy>& apps) override {
        QDomDocument doc;
        if (!load(doc)) return kFailed;
        apps.clear();
        for (const QDomElement& app : children(doc, "application")) {
            // An application without the attribute counts as deployed. One marked "false" is left
            // out of the result, yet its id must still be an integer or the whole call fails.
            bool deployed = true;
            qor_public::SAppDeploy deploy;
            if (!readBool(app, "deployed", deployed) || !readInt(app, "id", deploy.appId)) {
                return kFailed;
            }
            if (deployed) apps.push_back(deploy);
        }
        return kOk;
    }

    // An appId that is not in the file gives kOk with an empty map, whereas a listed application
    // without processes gives kOk with an empty vector under its id.
    int getAppProcessList(int appId,
                          std::map<int, std::vector<qor_public::SProcessInfo>>& procs) override {
        QDomDocument doc;
        if (!load(doc)) return kFailed;
        procs.clear();
        for (const QDomElement& app : children(doc, "application")) {
            int id = 0;
            if (!readInt(app, "id", id)) return kFailed;
            // The first match ends the search, so a later duplicate id is ignored and a malformed
            // id fails the call only when it stands before the match.
            if (id == appId) return readProcesses(app, procs[appId]) ? kOk : kFailed;
        }
        return kOk;
    }

private:
    bool load(QDomDocument& doc) const {
        QFile file(toQt(m_strPath));
        if (!file.open(QIODevice::ReadOnly)) {
            QLOG_ERROR("cannot open %s: %s", m_strPath.c_str(),
                       file.errorString().toStdString().c_str());
            return false;
        }
        QByteArray content;
        std::string tooLarge;
        if (!bounded_xml::readAll(file, content, tooLarge)) {
            QLOG_ERROR("%s", tooLarge.c_str());
            return false;
        }
        QString error;
        int line = 0;
        int column = 0;
        if (!bounded_xml::setContent(doc, content, &error, &line, &column)) {
            QLOG_ERROR("cannot parse %s: line %d, column %d: %s", m_strPath.c_str(), line, column,
                       error.toStdString().c_str());
            return false;
        }
        // Without this check, well-formed XML of another kind would pass as a system with no
        // applications, because getLocalDeployInfo returns kOk when it finds none.
        if (doc.documentElement().tagName() != "sysinfo") {
            QLOG_ERROR("%s: the root element is not <sysinfo>", m_strPath.c_str());
            return false;
        }
        return true;
    }

    bool findNode(const QDomDocument& doc, QDomElement& node) const {
        node = doc.documentElement().firstChildElement("node");
        if (node.isNull()) QLOG_ERROR("%s: no <node> element", m_strPath.c_str());
        return !node.isNull();
    }

    // Clears the whole struct first so that nothing from an earlier call survives, then requires a
    // name and an integer domainId. A missing description becomes an empty string.
    bool readNode(const QDomElement& element, SNodeInfo& node) const {
        node = SNodeInfo();
        if (!readName(element, node.name)) return false;
        node.description = element.attribute("description").toStdString();
        int index = 0;
        // Addresses beyond the eighth are dropped without an error. An empty <address> still takes
        // a slot: "a", "", "b" fill indexes 0, 1 and 2.
        for (QDomElement address = element.firstChildElement("address");
             !address.isNull() && index < kMaxAddresses;
             address = address.nextSiblingElement("address")) {
            node.addresses[index++] = address.text().trimmed().toStdString();
        }
        return readInt(element, "domainId", node.domainId);
    }

    // Appends in document order and stops at the first bad <process>, leaving the earlier ones in
    // the list. Without a "disabled" attribute the field keeps the default of SProcessInfo.
    bool readProcesses(const QDomElement& app, std::vector<qor_public::SProcessInfo>& list) const {
        for (QDomElement proc = app.firstChildElement("process"); !proc.isNull();
             proc = proc.nextSiblingElement("process")) {
            qor_public::SProcessInfo info;
            if (!readName(proc, info.procName) || !readBool(proc, "disabled", info.disabled)) {
                return false;
            }
            list.push_back(info);
        }
        return true;
    }

    // Looks only one level below the root, so elements of the same tag nested deeper are not
    // found. The copied QDomElements are handles to the document's nodes, not copies of their
    // content.
    static std::vector<QDomElement> children(const QDomDocument& doc, const QString& tag) {
        std::vector<QDomElement> found;
        for (QDomElement e = doc.documentElement().firstChildElement(tag); !e.isNull();
             e = e.nextSiblingElement(tag)) {
            found.push_back(e);
        }
        return found;
    }

    // The comparison is case-sensitive and the first of several equal names wins. A null element
    // means no match, which the caller has to test.
    static QDomElement findService(const QDomDocument& doc, const QString& name) {
        for (const QDomElement& e : children(doc, "service")) {
            if (e.attribute("name") == name) return e;
        }
        return QDomElement();
    }

    bool readName(const QDomElement& element, std::string& name) const {
        name = element.attribute("name").toStdString();
        if (name.empty()) {
            QLOG_ERROR("%s: <%s> line %d has no name", m_strPath.c_str(),
                       element.tagName().toStdString().c_str(), element.lineNumber());
        }
        return !name.empty();
    }

    // The attribute is mandatory: an absent one reads as empty text, which toInt rejects just like
    // "12a" or a number too large for int. On failure the value keeps what it held before.
    bool readInt(const QDomElement& element, const char* attribute, int& value) const {
        bool ok = false;
        const int read = element.attribute(attribute).toInt(&ok);
        if (!ok) {
            QLOG_ERROR("%s: <%s> line %d: %s=\"%s\" is not an integer", m_strPath.c_str(),
                       element.tagName().toStdString().c_str(), element.lineNumber(), attribute,
                       element.attribute(attribute).toStdString().c_str());
            return false;
        }
        value = read;
        return true;
    }

    // An absent attribute leaves `value` at its default.
    bool readBool(const QDomElement& element, const char* attribute, bool& value) const {
        if (!element.hasAttribute(attribute)) return true;
        const QString text = element.attribute(attribute);
        // Only these exact lowercase spellings are accepted, so "True" or "1" fails the call
        // rather than being taken as false.
        if (text != "true" && text != "false") {
            QLOG_ERROR("%s: <%s> line %d: %s=\"%s\" is neither true nor false", m_strPath.c_str(),
                       element.tagName().toStdString().c_str(), element.lineNumber(), attribute,
                       text.toStdString().c_str());
            return false;
        }
        value = text == "true";
        return true;
    }

    const std::string m_strPath;
};

}  // namespace

// Returns true without loading the XML here, so a document that cannot be parsed shows up in the
// first query and not at creation.
bool createSysInfoInstance(boost::shared_ptr<CSysInfoInterface>& ptr) {
    ptr = boost::make_shared<CSysInfoXml>(
        qor_public::CFileUtil::getPathOfCfgFile("sysinfo.xml", "platform"));
    return true;
}
