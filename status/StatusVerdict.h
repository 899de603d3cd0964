// The verdict on a report, in the convention of monitoring plugins: 0 OK, 1 WARNING,
// 2 CRITICAL, 3 UNKNOWN; the worst finding decides.
//   OK        every peer connected, every folder idle and complete on every peer
//   WARNING   a folder not idle or not complete, a peer not connected, or a conflict
//             alarm in the last 24 hours
//   CRITICAL  the service not running, Syncthing not answering, a folder in error, or
//             a health alarm raised
//   UNKNOWN   something the verdict depends on cannot be read (the install root, the
//             settings, the system information, the status file, the alarm journal)
#pragma once

#include "status/StatusReport.h"

// Sets report.status, report.exitCode and report.reasons from the rest of the report.
void judgeReport(CStatusReportDTO& report);
