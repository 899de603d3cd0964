/*
 * Keeps one code per key tag, so raising a tag again replaces its code instead of counting twice.
 */
#include "syncthing/alarms/RaisedAlarmCodes.h"

#include "platform/AlarmMsg.h"

void CRaisedAlarmCodes::note(int status, int style, const std::string& keyIdTag) {
    if (style == qor_idlfile::ALM_STYLE_CLEAR) {
        // Clearing a tag that is not raised changes nothing.
        m_mapRaised.erase(keyIdTag);
    } else {
        m_mapRaised[keyIdTag] = status;
    }
}

std::map<std::string, std::int64_t> CRaisedAlarmCodes::byCode() const {
    std::map<std::string, std::int64_t> codes;
    for (const auto& raised : m_mapRaised) ++codes[std::to_string(raised.second)];
    return codes;
}
