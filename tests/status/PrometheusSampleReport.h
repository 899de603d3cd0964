// A small report with one of each kind of figure for the Prometheus output: the unit
// test checks its text line by line, and promtool checks the same text (see
// promtool_check.sh), escaped label values included.
#pragma once

#include "status/StatusReport.h"

namespace statustests {

// A folder id that needs every escape of the text format: " \ and a newline.
extern const std::string kOddFolderId;

CStatusReportDTO prometheusSampleReport();

}  // namespace statustests
