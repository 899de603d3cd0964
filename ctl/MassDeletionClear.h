// Clearing a folder's mass-deletion alarm (1067) from vantrel-ctl: the request goes to
// the running service, which alone raises and clears alarms, so that its own record of
// what is raised never disagrees with the journal.
#pragma once

#include <chrono>
#include <string>

enum class ClearOutcome {
    NotRaised,  // no 1067 of the folder is raised on this node
    Cleared,    // the service took the request
    Queued,     // left for the service, which did not take it within the wait
    Failed,     // the request could not be left
};

// How long vantrel-ctl waits for the service to take a request: it looks every cycle.
constexpr std::chrono::milliseconds kClearWait{3000};

// Leaves the request and waits up to `wait` for the service to take it.
ClearOutcome clearMassDeletion(const std::string& dataDir, const std::string& folder,
                               std::string& error,
                               std::chrono::milliseconds wait = kClearWait);
