/*
 * Runs one poll: asks for the events after the tracker's cursor, logs a refusal and a missing
 * answer differently, and lets the tracker raise alarms and move the cursor.
 */
#include "syncthing/alarms/ConflictEvents.h"

#include "platform/Logging.h"
#include "rest/JsonObjectMapper.h"
#include "rest/SyncthingCall.h"
#include "rest/SyncthingDto.h"
#include "rest/SynctingRestOp.h"

#include <vector>

bool CConflictEvents::poll(const SSyncthingApi& syncthing) {
    SCallResult result = callSyncthing([&] {
        return syncthing.restOp->getEvents(syncthing.apiKey, "LocalIndexUpdated", 0,
                                           m_objTracker.eventSince());
    });
    if (result.outcome == CallOutcome::Refused) {
        QLOG_ERROR("cannot get events of syncthing! code:[%d]", result.statusCode);
        return false;
    }
    const auto read = readBody<DtoList<LocalIndexUpdatedEvent>>(result, *syncthing.mapper);
    if (!result.answered()) {
        QLOG_INFO("catch exception:%s", qor_public::escapeForLog(result.describe()).c_str());
        return false;
    }
    // An answer without a list is taken as empty: no alarm, the cursor stays, and the poll still
    // succeeds.
    m_objTracker.take(read->value_or(std::vector<LocalIndexUpdatedEvent>()));
    return true;
}
