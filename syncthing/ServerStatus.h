// What the manager follows of Syncthing's system status: the port its TCP listener
// really uses, which goes into the broadcast, and its start time, which tells a
// restarted server (whose event ids begin again).
#pragma once

#include "rest/SyncthingStatusDto.h"

#include <string>

class CServerStatus {
public:
    struct SChange {
        bool restarted = false;
        bool portChanged = false;
    };

    // Takes a status Syncthing answered; says what changed since the last one.
    SChange update(const CSystemStatusDTO& status);
    unsigned short listenPort() const { return m_nListenPort; }

private:
    std::string m_strStartTime;  // empty before the first answer
    unsigned short m_nListenPort = 0;
};
