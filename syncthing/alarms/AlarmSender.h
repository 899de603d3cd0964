// Every alarm the service raises or clears goes out through one CAlarmSender: it owns
// the platform's alarm client, makes the record (type, location, key tag, text) and
// keeps the codes raised and not cleared for the node's summary. The watches get an
// AlarmSink bound to it, so they can be tested with a sink that records.
#pragma once

#include "platform/AlarmMsg.h"
#include "platform/AlmApi.h"
#include "syncthing/alarms/RaisedAlarmCodes.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

// Raises (ALM_STYLE_DEFAULT) or clears (ALM_STYLE_CLEAR) one alarm.
using AlarmSink = std::function<bool(qor_service::enAlarmStatus, qor_idlfile::enAlmStyle,
                                     std::string keyIdTag, std::string almText)>;

class CAlarmSender {
public:
    // Starts the alarm client of `domainId`; records carry `locationId`.
    CAlarmSender(int domainId, int locationId);
    // Every queued record is written before the client goes: an orderly stop loses none.
    ~CAlarmSender();

    CAlarmSender(const CAlarmSender&) = delete;
    CAlarmSender& operator=(const CAlarmSender&) = delete;

    // False when the client did not take the record (the reason is logged).
    bool send(qor_service::enAlarmStatus status, qor_idlfile::enAlmStyle style,
              const std::string& keyIdTag, const std::string& almText);
    AlarmSink sink();
    // Raised alarms counted by code ("1063": 2).
    std::map<std::string, std::int64_t> raisedByCode() const { return m_objRaised.byCode(); }

private:
    int m_nLocationId;
    std::unique_ptr<qor_service::CAlmApiForApp> m_ptrAlmApi;
    CRaisedAlarmCodes m_objRaised;
};
