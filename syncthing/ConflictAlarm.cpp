// Conflict alarms: one per conflicting file Syncthing reports, per folder.
#include "SyncthingMngThread.h"

#include "platform/Logging.h"
#include "rest/JsonObjectMapper.h"
#include "rest/SyncthingDto.h"
#include "rest/SynctingRestOp.h"
#include "syncthing/MngThreadCommon.h"

#include <chrono>

using namespace mng_thread;

namespace {

const int kAlarmType = 5;
const int kAlarmKeywordId = 21;
const int kMaxAlarmedConflicts = 10000;

// The LocalIndexUpdated events after `since`; false when there are none to look at
// (the reason is logged).
bool pollEvents(CSynctingRestOp& restOp, const CJsonObjectMapper& mapper, const std::string& apiKey,
                int64_t since, std::vector<LocalIndexUpdatedEvent>& events) {
    try {
        const std::shared_ptr<CRestResponse> response =
            restOp.getEvents(apiKey, "LocalIndexUpdated", 0, since);
        if (response->getStatusCode() != kHttpOk) {
            QLOG_ERROR("cannot get events of syncthing! code:[%d]", response->getStatusCode());
            return false;
        }
        const auto read =
            mapper.readFromString<DtoList<LocalIndexUpdatedEvent>>(response->readBodyToString());
        events = read.value_or(std::vector<LocalIndexUpdatedEvent>());
        return true;
    } catch (const std::exception& e) {
        QLOG_INFO("catch exception:%s", qor_public::escapeForLog(e.what()).c_str());
        return false;
    }
}

// Folder and name together: the same name may conflict in two folders. NUL cannot
// occur in either, so the pair is unambiguous.
QString conflictKey(const std::string& folder, const std::string& name) {
    return QString::fromStdString(folder) + QChar(0) + QString::fromStdString(name);
}

int64_t nowMsSinceEpoch() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// The cursor moves past an event only when it raised an alarm, so events without a
// new conflict come back in later polls.
void SyncthingMngThread::getEventAndAlarm() {
    std::vector<LocalIndexUpdatedEvent> events;
    m_bEventPollAnswered =
        pollEvents(*m_ptrPollRestOp, *m_ptrObjMapper, m_stSettings.apiKey, m_nEventSince, events);
    for (const LocalIndexUpdatedEvent& event : events) {
        if (!event.id || !event.data || !event.data->filenames) continue;
        if (alarmConflicts(event.data->folder.value_or(std::string()), *event.data->filenames)) {
            m_nEventSince = *event.id;
        }
    }
}

// True when at least one of the names raised an alarm.
bool SyncthingMngThread::alarmConflicts(const std::string& folder,
                                        const std::vector<std::string>& names) {
    bool alarmed = false;
    for (const std::string& name : names) {
        if (name.find("conflict") == std::string::npos) continue;
        const QString key = conflictKey(folder, name);
        if (m_setAlarmedConflicts.contains(key)) continue;
        const SAlarmText alarm = m_objAlarmTexts.fileConflict(folder, name);
        sendAlarm(qor_service::ALARM_STATUS_FILE_CONFLICT, qor_idlfile::ALM_STYLE_DEFAULT,
                  alarm.keyIdTag, alarm.text);
        alarmed = true;
        m_setAlarmedConflicts.insert(key);
        if (m_setAlarmedConflicts.size() > kMaxAlarmedConflicts) m_setAlarmedConflicts.clear();
    }
    return alarmed;
}

bool SyncthingMngThread::sendAlarm(qor_service::enAlarmStatus status, qor_idlfile::enAlmStyle style,
                                   std::string keyIdTag, std::string almText) {
    qor_idlfile::SAppAddAlm record;
    qor_idlfile::SAlmInfoFromApp* info = record.add_alm_info();
    info->set_alm_type(kAlarmType);
    info->set_status(status);
    info->set_time_stamp(nowMsSinceEpoch());
    info->set_location_id(m_stAppRunInfo.locationId);
    info->set_alm_style(style);
    info->set_key_id_tag(keyIdTag);
    qor_idlfile::SAlmKeyword* keyword = info->add_alm_keyword();
    keyword->set_id(kAlarmKeywordId);
    keyword->set_value(almText);
    const bool sent = m_pAlmApi->addAlarm(record);
    if (sent) {
        QLOG_INFO("发送告警信息成功，告警内容[%s]", qor_public::escapeForLog(almText).c_str());
    } else {
        QLOG_ERROR("发送告警信息失败，告警内容[%s]", qor_public::escapeForLog(almText).c_str());
    }
    return sent;
}
