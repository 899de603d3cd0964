// The report as text for people. The first line gives the verdict and its reasons, in
// the form monitoring plugins use ("VANTREL WARNING - peer node3 not connected").
#pragma once

#include "status/StatusReport.h"

#include <string>

// `colour` marks the verdict with terminal colours.
std::string formatStatusText(const CStatusReportDTO& report, bool colour);
