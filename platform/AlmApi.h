// Alarm-service client: accepted records are delivered by a worker of its own.
#pragma once

#include "AlarmMsg.h"

#include <memory>

namespace qor_service {

enum enAlarmStatus { ALARM_STATUS_FILE_CONFLICT = 1061 };

class CAlmApiForApp {
public:
    CAlmApiForApp(int domainId, int clientKind);
    ~CAlmApiForApp();

    CAlmApiForApp(const CAlmApiForApp&) = delete;
    CAlmApiForApp& operator=(const CAlmApiForApp&) = delete;

    // Starts the worker. False when it could not be started.
    bool resumeThread();
    // Stops the worker; with `drain` every queued record is delivered first.
    bool suspendThread(bool drain);
    // Queues the record for the worker; false when the worker is not running or
    // the queue is full.
    bool addAlarm(qor_idlfile::SAppAddAlm& alarm);

    struct Impl;

private:
    std::unique_ptr<Impl> m_pImpl;
};

}  // namespace qor_service
