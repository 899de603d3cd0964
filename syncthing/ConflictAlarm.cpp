// Conflict alarms: one per conflicting file Syncthing reports, per folder.
#include "SyncthingMngThread.h"

#include "platform/Logging.h"
#include "rest/JsonObjectMapper.h"
#include "rest/SyncthingDto.h"
#include "rest/SynctingRestOp.h"
#include "syncthing/WallClock.h"

#include <chrono>

namespace {

const int kAlarmType = 5;
const int kAlarmKeywordId = 21;

// The LocalIndexUpdated events after `since`; false when there are none to look at
// (the reason is logged).
bool pollEvents(CSynctingRestOp& restOp, const CJsonObjectMapper& mapper, const std::string& apiKey,
                int64_t since, std::vector<LocalIndexUpdatedEvent>& events) {
    SCallResult result =
        callSyncthing([&] { return restOp.getEvents(apiKey, "LocalIndexUpdated", 0, since); });
    // A refusal comes with a status code to log; other failures are described further down.
    if (result.outcome == CallOutcome::Refused) {
        QLOG_ERROR("cannot get events of syncthing! code:[%d]", result.statusCode);
        return false;
    }
    const auto read = readBody<DtoList<LocalIndexUpdatedEvent>>(result, mapper);
    // Must come before `read` is dereferenced, which happens only for an answered result.
    if (!result.answered()) {
        QLOG_INFO("catch exception:%s", qor_public::escapeForLog(result.describe()).c_str());
        return false;
    }
    // An answer without a list counts as a successful poll with no events.
    events = read->value_or(std::vector<LocalIndexUpdatedEvent>());
    return true;
}

}  // namespace

// eventSince() is read for the request before take() gets the events that came back. After a
// failed poll take() still runs, with an empty list; m_bEventPollAnswered tells that case from a
// poll that found nothing.
void SyncthingMngThread::getEventAndAlarm() {
    std::vector<LocalIndexUpdatedEvent> events;
    m_bEventPollAnswered = pollEvents(*m_ptrPollRestOp, *m_ptrObjMapper, m_stSettings.apiKey,
                                      m_objConflicts.eventSince(), events);
    m_objConflicts.take(events);
}

// raised() follows whether or not the alarm went out, since the result of sendAlarm is not looked
// at here.
void SyncthingMngThread::raiseConflictAlarm(const std::string& folder, const std::string& name) {
    const SAlarmText alarm = m_objAlarmTexts.fileConflict(folder, name);
    sendAlarm(qor_service::ALARM_STATUS_FILE_CONFLICT, qor_idlfile::ALM_STYLE_DEFAULT,
              alarm.keyIdTag, alarm.text);
    m_ptrConflictClearer->raised();
}

// Sends one record holding one alarm with one keyword, whose value is the text. Type and keyword
// id are fixed; status, style and key come from the caller. Returns what addAlarm returned, and
// nothing is retried here.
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
    // Noted before sending, so an alarm that fails to go out is on record as well.
    m_objRaisedAlarms.note(status, style, keyIdTag);
    const bool sent = m_pAlmApi->addAlarm(record);
    if (sent) {
        // The text can hold file names, so it is escaped for the log; the alarm itself carries it
        // unescaped.
        QLOG_INFO("发送告警信息成功，告警内容[%s]", qor_public::escapeForLog(almText).c_str());
    } else {
        QLOG_ERROR("发送告警信息失败，告警内容[%s]", qor_public::escapeForLog(almText).c_str());
    }
    return sent;
}
