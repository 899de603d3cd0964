// Alarm-service client: accepted records are delivered by a worker of its own.
#pragma once

#include "AlarmMsg.h"

#include <memory>

namespace qor_service {

enum enAlarmStatus {
    ALARM_STATUS_FILE_CONFLICT = 1061,     // raised only
    ALARM_STATUS_SYNCTHING_DOWN = 1062,    // Syncthing does not answer
    ALARM_STATUS_FOLDER_ERROR = 1063,      // a folder is in error
    ALARM_STATUS_PEER_UNREACHABLE = 1064,  // a peer announces itself but cannot be reached
    ALARM_STATUS_IDENTITY_RESET = 1065,    // raised only: the node is a new Syncthing device
    ALARM_STATUS_NODE_MISSING = 1066,      // an expected node is not heard on the bus
    ALARM_STATUS_MASS_DELETION = 1067,     // a mass deletion taken from a peer
    ALARM_STATUS_FOLDER_LOST = 1068,       // a folder's files are not on this node
};

class CAlmApiForApp {
public:
    CAlmApiForApp(int domainId, int clientKind);
    ~CAlmApiForApp();

    CAlmApiForApp(const CAlmApiForApp&) = delete;
    CAlmApiForApp& operator=(const CAlmApiForApp&) = delete;

    // Starts the worker. False when it could not be started.
    bool resumeThread();
    // Stops the worker; with `drain` every queued record is delivered first, for
    // at most a few seconds when delivery keeps failing.
    bool suspendThread(bool drain);
    // Queues the records for the worker; false when the worker is not running or
    // the queue is full. An accepted record is delivered with its own time stamp,
    // however long the delivery is held up. almStyle ALM_STYLE_DEFAULT raises an
    // alarm; ALM_STYLE_CLEAR clears the raised one with the same keyIdTag (send the
    // same record otherwise).
    bool addAlarm(qor_idlfile::SAppAddAlm& alarm);

    struct Impl;

private:
    std::unique_ptr<Impl> m_pImpl;
};

}  // namespace qor_service
