/*
 * Answers from the node's alarm journal whether an alarm with the given status and key suffix
 * stands raised, reading the journal afresh at each call.
 */
#include "ctl/AlarmJournal.h"

#include "node/AlarmJournalReader.h"
#include "node/NodeLayout.h"

bool alarmRaised(const std::string& dataDir, int status, const std::string& keySuffix) {
    CAlarmStateDTO alarms;
    std::string ignored;
    if (!readAlarmJournal(CNodeLayout(dataDir).alarmJournal(), 0, alarms, ignored)) return true;
    for (const CRaisedAlarmDTO& alarm : alarms.raised) {
        const std::string& tag = alarm.keyIdTag;
        // A tag equal to the whole suffix does not match; the size test also keeps the subtraction
        // below from wrapping.
        if (alarm.status == status && tag.size() > keySuffix.size() &&
            tag.compare(tag.size() - keySuffix.size(), keySuffix.size(), keySuffix) == 0) {
            return true;
        }
    }
    return false;
}
