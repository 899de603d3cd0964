/*
 * Turns one alarm change into a platform record and hands it to the alarm client, whose thread
 * runs from the constructor to the destructor. Direct calls and calls through sink() both end in
 * send(), so the log and the tally of raised codes cover the same alarms.
 */
#include "syncthing/alarms/AlarmSender.h"

#include "platform/Logging.h"
#include "platform/WallClock.h"

namespace {

const int kAlarmClientKind = 1;
const int kAlarmType = 5;
const int kAlarmKeywordId = 21;

}  // namespace

CAlarmSender::CAlarmSender(int domainId, int locationId)
    : m_nLocationId(locationId),
      m_ptrAlmApi(std::make_unique<qor_service::CAlmApiForApp>(domainId, kAlarmClientKind)) {
    m_ptrAlmApi->resumeThread();
}

CAlarmSender::~CAlarmSender() { m_ptrAlmApi->suspendThread(true); }

bool CAlarmSender::send(qor_service::enAlarmStatus status, qor_idlfile::enAlmStyle style,
                        const std::string& keyIdTag, const std::string& almText) {
    qor_idlfile::SAppAddAlm record;
    qor_idlfile::SAlmInfoFromApp* info = record.add_alm_info();
    info->set_alm_type(kAlarmType);
    info->set_status(status);
    info->set_time_stamp(nowMsSinceEpoch());
    info->set_location_id(m_nLocationId);
    info->set_alm_style(style);
    info->set_key_id_tag(keyIdTag);
    qor_idlfile::SAlmKeyword* keyword = info->add_alm_keyword();
    keyword->set_id(kAlarmKeywordId);
    keyword->set_value(almText);
    // Noted before the client is asked, so the tally takes in the change even when addAlarm()
    // refuses the record and send() returns false.
    m_objRaised.note(status, style, keyIdTag);
    const bool sent = m_ptrAlmApi->addAlarm(record);
    if (sent) {
        QLOG_INFO("发送告警信息成功，告警内容[%s]", qor_public::escapeForLog(almText).c_str());
    } else {
        QLOG_ERROR("发送告警信息失败，告警内容[%s]", qor_public::escapeForLog(almText).c_str());
    }
    return sent;
}

// The function holds a bare pointer to this sender: whoever keeps it must stop calling it before
// the sender is destroyed.
AlarmSink CAlarmSender::sink() {
    return [this](qor_service::enAlarmStatus status, qor_idlfile::enAlmStyle style,
                  std::string keyIdTag,
                  std::string almText) { return send(status, style, keyIdTag, almText); };
}
