// Whether the service runs on this node. The status file alone cannot tell: a service
// that was killed leaves it saying "running". The instance lock can: the operating
// system releases it when its holder dies, however it dies.
#pragma once

#include "status/StatusReport.h"

#include <string>
#include <vector>

// Looks at the instance locks (files "vantrel*.lock") and the status file
// "vantrel.status" in `runDir`. What cannot be read is added to `undetermined`.
CServiceStateDTO probeService(const std::string& runDir, std::vector<std::string>& undetermined);
