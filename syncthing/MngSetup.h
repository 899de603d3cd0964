// What the manager is made from: the node's settings, where its Syncthing's home and
// its data live, the port of Syncthing's REST API, and the one clock every part of
// the manager reads. An installed node takes them from vantrel.conf and the paths
// beside the executable; a test gives its own.
#pragma once

#include "platform/SysInfo.h"
#include "rest/SynctingRestOp.h"
#include "settings/ServiceSettings.h"

#include <QString>
#include <boost/shared_ptr.hpp>
#include <chrono>
#include <functional>
#include <string>

struct SMngSetup {
    using Clock = std::chrono::steady_clock;

    vantrel::SServiceSettings settings;
    // The system information the service opened; empty: the manager opens its own.
    boost::shared_ptr<CSysInfoInterface> sysInfo;
    QString homeDir;                                          // ROOT/data/syncthing_home
    QString dataDir;                                          // ROOT/data
    unsigned short restPort = CSynctingRestOp::kDefaultPort;  // on 127.0.0.1
    std::function<Clock::time_point()> clock = Clock::now;
    // Told by the manager thread that it is alive, for the service's supervisors: at the
    // end of every cycle, with whether Syncthing answered in it and the node's verdict in
    // one line, and while a cycle waits on Syncthing. Empty: nobody listens.
    std::function<void(bool syncthingAnswered, const std::string& headline)> cycleEnded;
    std::function<void()> waitingOnSyncthing;
    // Told once when the manager thread ends without a cycle: Syncthing never gave its
    // device id. Empty: the thread just ends.
    std::function<void()> gaveUp;
};

// The setup of the node this executable is installed in, with the settings read from
// its vantrel.conf. Without a key of its own the API key is left empty, which the
// manager's init() refuses.
SMngSetup installedSetup(vantrel::SServiceSettings settings,
                         unsigned short restPort = CSynctingRestOp::kDefaultPort);
// The same, reading vantrel.conf itself: a file that cannot be read is logged and its
// defaults used.
SMngSetup installedSetup(unsigned short restPort = CSynctingRestOp::kDefaultPort);
