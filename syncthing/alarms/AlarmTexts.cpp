#include "syncthing/alarms/AlarmTexts.h"

#include <QDir>
#include <QString>

CAlarmTexts::CAlarmTexts(std::string nodeName, std::string nodeDesc)
    : m_strNodeName(std::move(nodeName)), m_strNodeDesc(std::move(nodeDesc)) {}

namespace {

// Syncthing ends some of its error texts with a line break.
std::string withoutTrailingSpace(const std::string& text) {
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

}  // namespace

std::string CAlarmTexts::nodeLabel() const { return m_strNodeName + "(" + m_strNodeDesc + ")"; }

// The key names neither folder nor file, so the one clear from conflictsResolved() matches
// whichever files raised the alarm; the two keys must stay equal.
SAlarmText CAlarmTexts::fileConflict(const std::string& folder, const std::string& file) const {
    const std::string separator = QString(QDir::separator()).toStdString();
    return {m_strNodeName + "_fileConflicts",
            cutAlarmText("冲突 " + nodeLabel() + folder + separator + file)};
}

SAlarmText CAlarmTexts::conflictsResolved() const {
    return {m_strNodeName + "_fileConflicts", cutAlarmText("冲突 " + nodeLabel())};
}

SAlarmText CAlarmTexts::syncthingDown() const {
    return {m_strNodeName + "_syncthingDown", cutAlarmText("同步服务无响应 " + nodeLabel())};
}

SAlarmText CAlarmTexts::folderError(const std::string& folderId,
                                    const std::string& errorText) const {
    return {m_strNodeName + "_folderError_" + folderId,
            cutAlarmText("同步目录异常 " + nodeLabel() + folderId + ": " +
                         withoutTrailingSpace(errorText))};
}

SAlarmText CAlarmTexts::peerUnreachable(const std::string& deviceId,
                                        const std::string& peerName) const {
    // The name is for display only. The key uses the device id, so a renamed peer keeps its key.
    const std::string& shownName = peerName.empty() ? deviceId : peerName;
    return {m_strNodeName + "_peerUnreachable_" + deviceId,
            cutAlarmText("同步节点不可达 " + nodeLabel() + shownName)};
}

SAlarmText CAlarmTexts::identityReset() const {
    return {m_strNodeName + "_syncthingIdentityReset", cutAlarmText("同步身份重置 " + nodeLabel())};
}

SAlarmText CAlarmTexts::nodeMissing(const std::string& missingNode) const {
    return {m_strNodeName + "_nodeMissing_" + missingNode,
            cutAlarmText("同步节点缺失 " + nodeLabel() + missingNode)};
}

// The count stands in the text alone, so a growing count for one folder keeps the same key.
SAlarmText CAlarmTexts::massDeletion(const std::string& folder, long long count) const {
    return {m_strNodeName + "_massDeletion_" + folder,
            cutAlarmText("同步批量删除 " + nodeLabel() + folder + " " + std::to_string(count))};
}

SAlarmText CAlarmTexts::folderLost(const std::string& folder) const {
    return {m_strNodeName + "_folderLost_" + folder,
            cutAlarmText("同步目录丢失 " + nodeLabel() + folder)};
}

std::string cutAlarmText(const std::string& text) {
    if (text.size() <= kMaxAlarmTextBytes) return text;
    // text[end] is the first byte dropped. With a three-byte character starting at byte 511, byte
    // 512 is a continuation byte, so end steps back to 511 and the whole character goes; if one
    // starts at 512, all 512 bytes stay.
    std::size_t end = kMaxAlarmTextBytes;
    // Back up over continuation bytes to the start of the character that would be cut;
    // a character has at most three of them, so bytes that are no UTF-8 cost no more.
    const std::size_t earliestStart = kMaxAlarmTextBytes - 3;
    while (end > earliestStart && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}
