// Every alarm this service raises: its key tag and its text, built in one place from
// the node's name and description.
#pragma once

#include <string>

struct SAlarmText {
    std::string keyIdTag;
    std::string text;
};

// Texts longer than this are cut (at a character boundary).
constexpr std::size_t kMaxAlarmTextBytes = 512;

class CAlarmTexts {
public:
    CAlarmTexts(std::string nodeName, std::string nodeDesc);

    // "冲突 <node>(<description>)<folder>/<file>", key "<node>_fileConflicts".
    SAlarmText fileConflict(const std::string& folder, const std::string& file) const;
    // The clear of every conflict alarm: "冲突 <node>(<description>)", key "<node>_fileConflicts".
    SAlarmText conflictsResolved() const;
    // "同步服务无响应 <node>(<description>)", key "<node>_syncthingDown".
    SAlarmText syncthingDown() const;
    // "同步目录异常 <node>(<description>)<folder id>: <error text>", the error text
    // without trailing white space; key "<node>_folderError_<folder id>".
    SAlarmText folderError(const std::string& folderId, const std::string& errorText) const;
    // "同步节点不可达 <node>(<description>)<peer name, or its device id when it has none>",
    // key "<node>_peerUnreachable_<device id>".
    SAlarmText peerUnreachable(const std::string& deviceId, const std::string& peerName) const;

    // "同步身份重置 <node>(<description>)", key "<node>_syncthingIdentityReset".
    SAlarmText identityReset() const;
    // "同步节点缺失 <node>(<description>)<missing node>", key "<node>_nodeMissing_<missing node>".
    SAlarmText nodeMissing(const std::string& missingNode) const;
    // "同步批量删除 <node>(<description>)<folder> <count>", key "<node>_massDeletion_<folder>".
    SAlarmText massDeletion(const std::string& folder, long long count) const;
    // "同步目录丢失 <node>(<description>)<folder>", key "<node>_folderLost_<folder>".
    SAlarmText folderLost(const std::string& folder) const;

private:
    // "<node>(<description>)", the part every text shares.
    std::string nodeLabel() const;

    std::string m_strNodeName;
    std::string m_strNodeDesc;
};

// `text` cut to at most kMaxAlarmTextBytes without splitting a UTF-8 character.
std::string cutAlarmText(const std::string& text);
