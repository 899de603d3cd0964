// Configuration XML read within bounds before Qt's DOM parser sees it. That parser
// recurses once per element level and overflows the stack at a few ten thousand nested
// elements (fewer in a thread); it accepts entities whose text opens elements without
// closing them, so a short file can nest as deep; and chains of entity references take
// it minutes. QXmlStreamReader keeps its state on the heap and expands entities in
// linear time, so it checks the whole document first.
#pragma once

#include <QtGlobal>
#include <string>

class QByteArray;
class QDomDocument;
class QFile;
class QString;

namespace bounded_xml {

// Far above any real sysinfo.xml or file_sync_cfg.xml (a folder takes about 150 bytes);
// it also bounds the time QXmlStreamReader spends on an element with thousands of
// attributes, which grows with the square of their number.
constexpr qint64 kMaxBytes = 256 * 1024;
// Real files nest four or five levels.
constexpr int kMaxDepth = 256;

// Reads the rest of `file` into `content`. False, with `error` naming the file, when
// it holds more than kMaxBytes; a file that is not open reads as empty.
bool readAll(QFile& file, QByteArray& content, std::string& error);

// QDomDocument::setContent for a document that is well-formed, nests elements at most
// kMaxDepth deep and declares no entities. Otherwise false with the reason, line and
// column in `error`, `line` and `column`, as setContent reports a parse error.
bool setContent(QDomDocument& document, const QByteArray& content, QString* error, int* line,
                int* column);

}  // namespace bounded_xml
