// Prints the Prometheus text of the unit test's sample report, for promtool_check.sh.
#include "PrometheusSampleReport.h"
#include "status/PrometheusText.h"

#include <iostream>

int main() {
    std::cout << formatPrometheus(statustests::prometheusSampleReport()) << std::flush;
    return std::cout ? 0 : 1;
}
