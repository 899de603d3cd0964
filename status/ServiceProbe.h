// Whether the service runs on this node. The status file alone cannot tell: a service
// that was killed leaves it saying "running". The instance lock can: the operating
// system releases it when its holder dies, however it dies.
#pragma once

#include "node/NodeLayout.h"
#include "status/StatusReport.h"

#include <string>
#include <vector>

// Looks at the node's instance locks (files "vantrel*.lock" in its run directory) and
// its status file. What cannot be read is added to `undetermined`.
CServiceStateDTO probeService(const CNodeLayout& node, std::vector<std::string>& undetermined);
