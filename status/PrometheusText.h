// vantrel-status --prometheus: the report as metrics in Prometheus' text exposition
// format, for node_exporter's textfile collector. Every metric is a gauge named
// vantrel_* in base units (seconds, bytes, a ratio 0..1); a figure the report does not
// have is left out rather than written as 0.
#pragma once

#include "status/StatusReport.h"

#include <string>

std::string formatPrometheus(const CStatusReportDTO& report);

// What a scraper reads when no report could be made: vantrel_up 0 and UNKNOWN (3).
std::string formatPrometheusWithoutReport();
