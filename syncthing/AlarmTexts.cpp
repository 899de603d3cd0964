/*
 * Builds an alarm's key and text from the node's name and description, cutting the text to a byte
 * limit without splitting a UTF-8 character.
 */
#include "syncthing/AlarmTexts.h"

#include <QDir>
#include <QString>

CAlarmTexts::CAlarmTexts(std::string nodeName, std::string nodeDesc)
    : m_strNodeName(std::move(nodeName)), m_strNodeDesc(std::move(nodeDesc)) {}

std::string CAlarmTexts::nodeLabel() const { return m_strNodeName + "(" + m_strNodeDesc + ")"; }

SAlarmText CAlarmTexts::fileConflict(const std::string& folder, const std::string& file) const {
    const std::string separator = QString(QDir::separator()).toStdString();
    // The key is the same for every conflict of the node; only the text names the file.
    return {m_strNodeName + "_fileConflicts",
            cutAlarmText("冲突 " + nodeLabel() + folder + separator + file)};
}

std::string cutAlarmText(const std::string& text) {
    if (text.size() <= kMaxAlarmTextBytes) return text;
    // Index of the first byte left out. If that is a character's third byte, the loop steps back
    // two and the whole character goes.
    std::size_t end = kMaxAlarmTextBytes;
    // Back up over continuation bytes to the start of the character that would be cut.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}
