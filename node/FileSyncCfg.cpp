/*
 * Turns the folder configuration XML into a flat list of SFileSyncFolder. readFileSyncCfg loads
 * the file through the bounded reader and passes the bytes to parseFileSyncCfg, which can also be
 * called directly with content from elsewhere. On failure both return false and leave `folders` as
 * the caller gave it.
 */
#include "node/FileSyncCfg.h"

#include "platform/BoundedXml.h"
#include "platform/Logging.h"

#include <QDomDocument>
#include <QDomElement>
#include <QDomNodeList>
#include <QFile>

namespace {

// Searches all descendants of `root`, not just its children. An element without the attribute adds
// an empty string, so the result has one value per matching element.
std::vector<std::string> attributeOfAll(const QDomElement& root, const QString& tag,
                                        const QString& attribute) {
    const QDomNodeList elements = root.elementsByTagName(tag);
    std::vector<std::string> values;
    for (int i = 0; i < elements.size(); ++i) {
        values.push_back(elements.at(i).toElement().attribute(attribute).toStdString());
    }
    return values;
}

}  // namespace

bool readFileSyncCfg(const std::string& path, std::vector<SFileSyncFolder>& folders) {
    QFile file(QString::fromStdString(path));
    if (!file.exists()) {
        QLOG_ERROR("%s doest not exist!", path.c_str());
        return false;
    }
    (void)file.open(QIODevice::ReadOnly);  // unreadable reads as empty and fails to parse
    QByteArray content;
    std::string tooLarge;
    if (!bounded_xml::readAll(file, content, tooLarge)) {
        QLOG_ERROR("%s", tooLarge.c_str());
        return false;
    }
    return parseFileSyncCfg(path, content, folders);
}

bool parseFileSyncCfg(const std::string& path, const QByteArray& content,
                      std::vector<SFileSyncFolder>& folders) {
    QDomDocument document;
    QString error;
    int line = 0;
    int column = 0;
    if (!bounded_xml::setContent(document, content, &error, &line, &column)) {
        QLOG_ERROR("%s failed to parse dom! content:%s", path.c_str(), content.constData());
        QLOG_ERROR("Error parsing XML: %s at line %d column %d", error.toStdString().c_str(), line,
                   column);
        return false;
    }
    // Below the root only: a root element named "folder" is not a folder.
    const QDomNodeList elements = document.documentElement().elementsByTagName("folder");
    // Cleared after the parse has succeeded, so the new list replaces the old one and a bad file
    // does not wipe it.
    folders.clear();
    for (int i = 0; i < elements.size(); ++i) {
        const QDomElement element = elements.at(i).toElement();
        // A folder nested in another gets its own entry, and its processes and patterns also
        // appear in the outer folder's lists, because both searches cover the whole subtree.
        folders.push_back({element.attribute("name").toStdString(), element.attribute("path"),
                           attributeOfAll(element, "process", "name"),
                           attributeOfAll(element, "blacklist", "pattern")});
    }
    return true;
}
