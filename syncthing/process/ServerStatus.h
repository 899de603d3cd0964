// What the manager follows of Syncthing's system status: the port its TCP listener
// really uses, and its start time, which tells a restarted server (whose event ids
// begin again); both go into the broadcast.
#pragma once

#include "rest/SyncthingStatusDto.h"

#include <string>

class CServerStatus {
public:
    struct SChange {
        bool restarted = false;     // another start time than the last one known
        bool startChanged = false;  // the same, or the first start time known
        bool portChanged = false;
    };

    // Takes a status Syncthing answered; says what changed since the last one.
    SChange update(const CSystemStatusDTO& status);
    unsigned short listenPort() const { return m_nListenPort; }
    const std::string& startTime() const { return m_strStartTime; }

private:
    std::string m_strStartTime;  // empty before the first answer
    unsigned short m_nListenPort = 0;
};
