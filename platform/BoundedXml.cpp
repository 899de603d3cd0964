#include "platform/BoundedXml.h"

#include <QByteArray>
#include <QDomDocument>
#include <QFile>
#include <QString>
#include <QXmlStreamReader>

namespace bounded_xml {
namespace {

struct Refusal {
    QString reason;
    int line = 0;
    int column = 0;
};

void refuse(const QXmlStreamReader& reader, const QString& reason, Refusal& refusal) {
    refusal.reason = reason;
    refusal.line = static_cast<int>(reader.lineNumber());
    refusal.column = static_cast<int>(reader.columnNumber());
}

// Walks the whole document once; false at the first token that breaks a bound or
// the rules of XML.
bool withinBounds(const QByteArray& content, Refusal& refusal) {
    QXmlStreamReader reader(content);
    reader.setNamespaceProcessing(false);  // as QDomDocument::setContent reads it
    int depth = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
            case QXmlStreamReader::StartElement:
                if (++depth > kMaxDepth) {
                    refuse(reader, QString("elements nest deeper than %1 levels").arg(kMaxDepth),
                           refusal);
                    return false;
                }
                break;
            case QXmlStreamReader::EndElement:
                --depth;
                break;
            case QXmlStreamReader::DTD:
                // Parameter entities can declare further ones, so any declaration counts.
                if (reader.text().contains(QLatin1String("<!ENTITY"))) {
                    refuse(reader, "entity declarations are not read", refusal);
                    return false;
                }
                break;
            default:
                break;
        }
    }
    if (reader.hasError()) refuse(reader, reader.errorString(), refusal);
    return !reader.hasError();
}

void report(const Refusal& refusal, QString* error, int* line, int* column) {
    if (error != nullptr) *error = refusal.reason;
    if (line != nullptr) *line = refusal.line;
    if (column != nullptr) *column = refusal.column;
}

}  // namespace

bool readAll(QFile& file, QByteArray& content, std::string& error) {
    // One byte more than allowed tells a file at the limit from a larger one; reading
    // in turns bounds a pipe or device, whose size is unknown, all the same.
    content.clear();
    while (content.size() <= kMaxBytes) {
        const QByteArray chunk = file.read(kMaxBytes + 1 - content.size());
        if (chunk.isEmpty()) return true;
        content += chunk;
    }
    error =
        file.fileName().toStdString() + " is larger than " + std::to_string(kMaxBytes) + " bytes";
    content.clear();
    return false;
}

bool setContent(QDomDocument& document, const QByteArray& content, QString* error, int* line,
                int* column) {
    Refusal refusal;
    if (!withinBounds(content, refusal)) {
        report(refusal, error, line, column);
        return false;
    }
    return document.setContent(content, error, line, column);
}

}  // namespace bounded_xml
