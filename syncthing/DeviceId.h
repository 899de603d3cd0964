// Syncthing's device ids as text.
#pragma once

#include <string>

// True for eight dash-joined groups of seven base32 characters in which every 14th
// character is the check character of the 13 before it, as Syncthing computes it.
bool isSyncthingDeviceId(const std::string& id);
