// Whether an alarm of this node is raised now, from the node's alarm journal.
#pragma once

#include <string>

// True when an alarm of `status` whose key tag ends in `keySuffix` is raised and not
// cleared, and when the journal cannot be read (the service then decides).
bool alarmRaised(const std::string& dataDir, int status, const std::string& keySuffix);
