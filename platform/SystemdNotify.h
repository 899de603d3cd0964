// The service manager's notification socket: systemd's readiness, status and watchdog
// protocol. Each call sends one datagram of newline-separated assignments
// ("READY=1", "STATUS=...", "WATCHDOG=1") to the socket named by $NOTIFY_SOCKET, a
// path or, with a leading '@', an abstract socket.
#pragma once

#include <string>

namespace qor_public {

// False when no manager listens (no $NOTIFY_SOCKET) or the datagram was not sent.
bool notifyServiceManager(const std::string& assignments);

}  // namespace qor_public
