// Puts together the status of the node whose install root holds this executable. It
// only reads: the system information, the settings, the service's lock and status file,
// the alarm journal and the local Syncthing's REST interface.
#pragma once

#include "status/StatusReport.h"

#include <chrono>

class CSysInfoInterface;

// How long after its start the command may still ask Syncthing: the rest of its 2 s
// goes to starting, reading files and printing.
constexpr std::chrono::milliseconds kSyncthingTimeBudget{1500};

// The report with its verdict. Syncthing is asked only until `deadline`.
CStatusReportDTO collectNodeStatus(CSysInfoInterface& sysInfo,
                                   std::chrono::steady_clock::time_point deadline);
