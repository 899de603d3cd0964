// Requests vantrel-ctl leaves for the running service, which alone raises and clears
// alarms and changes Syncthing's folder list: one empty file per request in
// ROOT/data/run/requests, named "<kind>.<folder id in hex>" so that any folder id makes
// a plain file name. The service takes each within a cycle and removes it; vantrel-ctl
// sees it taken when the file is gone.
#pragma once

#include <optional>
#include <string>
#include <vector>

enum class RequestKind {
    ClearMassDeletion,  // clear the folder's alarm 1067: the deletion was meant
    Rebuild,            // fetch the lost folder from the peers as a new replica
};

struct SServiceRequest {
    RequestKind kind;
    std::string folder;
};

std::string serviceRequestName(RequestKind kind, const std::string& folderId);
// The request a file name stands for; nothing for another file.
std::optional<SServiceRequest> parseServiceRequest(const std::string& fileName);

// Makes the requests directory writable by the service's group (mode 0770), so that
// an operator of that group can leave a request. False when it cannot.
bool makeServiceRequestsDir(const std::string& dataDir);
// The folders of the requests of `kind`, each request file removed as it is taken.
std::vector<std::string> takeServiceRequests(const std::string& dataDir, RequestKind kind);
