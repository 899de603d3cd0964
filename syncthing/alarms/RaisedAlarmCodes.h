// The alarms this node has raised and not cleared, by key tag, for its summary: every
// alarm the service sends goes through here.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class CRaisedAlarmCodes {
public:
    // A record sent: style 0 raises the key tag, style 1 clears it.
    void note(int status, int style, const std::string& keyIdTag);
    // Raised alarms counted by code ("1063": 2).
    std::map<std::string, std::int64_t> byCode() const;

private:
    std::map<std::string, int> m_mapRaised;  // key tag to code
};
