/*
 * Gives the fuzz targets a check that aborts, logging without output and a test of XML nesting.
 * The nesting test parses through bounded_xml::setContent, walks the resulting DOM and passes the
 * outcome to check(). Text that setContent refuses ends the test early, as it leaves no tree to
 * measure.
 */
#include "FuzzSupport.h"

#include "platform/BoundedXml.h"
#include "platform/Logging.h"

#include <log4cplus/nullappender.h>
#include <QDomDocument>
#include <QDomNode>

#include <cstdio>
#include <cstdlib>

namespace fuzz_support {
namespace {

// Depth-first without recursion: the tree under test may be as deep as the check fails
// to stop.
int deepestElement(const QDomDocument& document) {
    int deepest = 0;
    int depth = 0;
    QDomNode node = document.documentElement();
    while (!node.isNull()) {
        // Only elements count, and the root is level 1: <a><b/></a> gives 2.
        if (node.isElement() && ++depth > deepest) deepest = depth;
        if (!node.firstChild().isNull()) {
            node = node.firstChild();
            continue;
        }
        // Climbs out of finished subtrees, giving back one level per element. Past the document
        // node the parent is null, which ends the walk.
        while (!node.isNull() && node.nextSibling().isNull()) {
            if (node.isElement()) --depth;
            node = node.parentNode();
        }
        if (node.isNull()) break;
        // Without this step siblings would add up as if nested.
        if (node.isElement()) --depth;
        node = node.nextSibling();
    }
    return deepest;
}

}  // namespace

void check(bool holds, const char* invariant) {
    if (holds) return;
    std::fprintf(stderr, "invariant broken: %s\n", invariant);
    std::abort();
}

void discardLogRecords() {
    log4cplus::Logger logger = qor_public::getLogger();
    logger.removeAllAppenders();
    logger.addAppender(log4cplus::SharedAppenderPtr(new log4cplus::NullAppender()));
    logger.setLogLevel(log4cplus::ALL_LOG_LEVEL);
}

void checkDomDepthBound(const QByteArray& content) {
    QDomDocument document;
    if (!bounded_xml::setContent(document, content, nullptr, nullptr, nullptr)) return;
    check(deepestElement(document) <= bounded_xml::kMaxDepth,
          "a document within bounds nests deeper than kMaxDepth in the DOM");
}

}  // namespace fuzz_support
