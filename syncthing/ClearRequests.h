// Requests to clear a folder's mass-deletion alarm, left by vantrel-ctl for the running
// service, which alone raises and clears alarms: one empty file per folder in
// ROOT/data/run/requests, named "clear-massDeletion.<folder id in hex>" so that any
// folder id makes a plain file name. The service takes each within a cycle and removes it.
#pragma once

#include <optional>
#include <string>
#include <vector>

// ROOT/data/run/requests, from the data directory ROOT/data.
std::string clearRequestsDir(const std::string& dataDir);
std::string clearRequestName(const std::string& folderId);
// The folder a request file names; nothing for another file.
std::optional<std::string> folderOfClearRequest(const std::string& fileName);

// Makes the requests directory writable by the service's group (mode 0770), so that
// an operator of that group can leave a request. False when it cannot.
bool makeClearRequestsDir(const std::string& dataDir);
// The folders asked for, each request file removed as it is taken.
std::vector<std::string> takeClearRequests(const std::string& dataDir);
