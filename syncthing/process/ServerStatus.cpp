/*
 * Compares each status with the start time and port kept from earlier ones, reports the
 * differences and keeps the new values for the next call.
 */
#include "syncthing/process/ServerStatus.h"

#include "platform/Logging.h"
#include "syncthing/peers/PeerAddresses.h"

CServerStatus::SChange CServerStatus::update(const CSystemStatusDTO& status) {
    SChange change;
    const std::string startTime = status.startTime.value_or(std::string());
    if (!m_strStartTime.empty() && startTime != m_strStartTime) {
        QLOG_WARN("syncthing srv restarted at %s, reading its events from the start",
                  qor_public::escapeForLog(startTime).c_str());
        change.restarted = true;
    }
    change.startChanged = startTime != m_strStartTime;
    m_strStartTime = startTime;
    const unsigned short port = peer_addresses::tcpListenPort(status);
    // A status without a port keeps the last one: 22000, 0, 22000 reports a single change.
    if (port != 0 && port != m_nListenPort) {
        m_nListenPort = port;
        change.portChanged = true;
    }
    return change;
}
