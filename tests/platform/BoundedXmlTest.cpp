// The bounds checked before Qt's DOM parser reads a configuration file.
#include "platform/BoundedXml.h"

#include "tests/testutils/TempRoot.h"

#include <gtest/gtest.h>
#include <QByteArray>
#include <QDomDocument>
#include <QFile>
#include <QString>

#include <string>

namespace {

using bounded_xml::kMaxBytes;
using bounded_xml::kMaxDepth;

// The root counts as level one: nested(2) is two start tags followed by two end tags.
QByteArray nested(int depth) {
    return QByteArray("<a>").repeated(depth) + QByteArray("</a>").repeated(depth);
}

// Elements opened by entity text that never closes them: Qt's DOM parser takes these.
QByteArray openedByEntities(int count) {
    // Entity o expands to a start tag and c to an end tag, so the depth comes from the references
    // while the literal text shows a single element.
    return "<!DOCTYPE a [<!ENTITY o '<a>'><!ENTITY c '</a>'>]><a>" +
           QByteArray("&o;").repeated(count) + QByteArray("&c;").repeated(count) + "</a>";
}

// Puts the little-endian byte order mark in front. utf16() gives units in host order, so mark and
// text agree on a little-endian machine; size() counts 16-bit units, hence the factor two.
QByteArray utf16(const QByteArray& utf8) {
    const QString text = QString::fromUtf8(utf8);
    return QByteArray("\xFF\xFE", 2) +
           QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

struct ContentCase {
    const char* name;
    QByteArray content;
    bool accepted;
    const char* reason;  // when refused: part of the error
    int line;            // when refused: where
    int column;
};

class BoundedXmlContentTest : public ::testing::TestWithParam<ContentCase> {};

TEST_P(BoundedXmlContentTest, AcceptsOrRefusesWithReasonAndPlace) {
    const ContentCase& c = GetParam();
    QDomDocument document;
    QString error;
    // No case expects -1, so a refusal that leaves the place unset fails the comparison.
    int line = -1;
    int column = -1;

    const bool accepted = bounded_xml::setContent(document, c.content, &error, &line, &column);

    ASSERT_EQ(accepted, c.accepted) << error.toStdString();
    // An accepted document has no reason or place to compare, so the zeros in those cases are not
    // looked at.
    if (accepted) {
        EXPECT_FALSE(document.documentElement().isNull());
        return;
    }
    EXPECT_NE(error.toStdString().find(c.reason), std::string::npos) << error.toStdString();
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(column, c.column);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BoundedXmlContentTest,
    ::testing::Values(ContentCase{"DeepestAllowed", nested(kMaxDepth), true, "", 0, 0},
                      ContentCase{"OneLevelTooDeep",
                                  "<?xml version='1.0'?>\n" + nested(kMaxDepth + 1), false,
                                  "elements nest deeper than 256 levels", 2, 771},
                      // Qt's DOM parser overflows the stack on this one (a quarter of a MiB).
                      ContentCase{"NeverClosed", "<a>" + QByteArray("<a>").repeated(80000), false,
                                  "elements nest deeper than 256 levels", 1, 771},
                      ContentCase{"DeepInUtf16", utf16(nested(kMaxDepth + 1)), false,
                                  "elements nest deeper than 256 levels", 1, 771},
                      ContentCase{"OpenedByEntities", openedByEntities(80000), false,
                                  "entity declarations are not read", 1, 50},
                      ContentCase{"DoctypeWithoutEntities", "<!DOCTYPE a [<!ELEMENT a ANY>]>\n<a/>",
                                  true, "", 0, 0},
                      ContentCase{"Malformed", "<a>\n<b></a>", false, "tag mismatch", 2, 7},
                      ContentCase{"Empty", "", false, "end of document", 1, 0}),
    [](const ::testing::TestParamInfo<ContentCase>& param) { return param.param.name; });

class BoundedXmlReadTest : public ::testing::Test {
protected:
    bool read(const std::string& content, QByteArray& read, std::string& error) {
        m_root.writeFile("data/file.xml", content);
        QFile file(QString::fromStdString(m_root.dataDir() + "/file.xml"));
        // EXPECT and not ASSERT, because a fatal assertion returns no value and cannot be used in
        // a function returning bool.
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return bounded_xml::readAll(file, read, error);
    }

    testutils::TempRoot m_root;
};

TEST_F(BoundedXmlReadTest, FileOfTheLargestSizeIsReadWhole) {
    const std::string content(kMaxBytes, 'x');
    QByteArray read;
    std::string error;

    // The local byte array named read hides the method, so the call needs this->.
    ASSERT_TRUE(this->read(content, read, error));
    EXPECT_EQ(read.toStdString(), content);
    EXPECT_EQ(error, "");
}

TEST_F(BoundedXmlReadTest, LargerFileIsRefusedByName) {
    QByteArray read;
    std::string error;

    // One byte over the bound, 262145, is enough for a refusal, and no partial content is handed
    // back.
    ASSERT_FALSE(this->read(std::string(kMaxBytes + 1, 'x'), read, error));
    EXPECT_TRUE(read.isEmpty());
    EXPECT_EQ(error, m_root.dataDir() + "/file.xml is larger than 262144 bytes");
}

}  // namespace
