// The alarm journal, one JSON record per line, read for what an operator must see now:
// the health alarms raised and not yet cleared, and the conflicts of the last day.
#pragma once

#include <boost/describe.hpp>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// An alarm raised and not cleared since.
struct CRaisedAlarmDTO {
    int32_t status = 0;
    std::string keyIdTag;
    int64_t timeStamp = 0;  // ms since the epoch
    std::string text;
};
BOOST_DESCRIBE_STRUCT(CRaisedAlarmDTO, (), (status, keyIdTag, timeStamp, text))

// From the alarm journal.
struct CAlarmStateDTO {
    std::vector<CRaisedAlarmDTO> raised;  // health alarms now raised, oldest first
    int64_t conflictsLast24h = 0;
    int64_t unreadableLines = 0;  // journal lines that are not alarm records
    // Every code of this service, 1061 to 1068: the alarms raised and not cleared (a
    // code never cleared, 1065, counts for a day after it was raised).
    std::map<std::string, int64_t> raisedByCode;
};
BOOST_DESCRIBE_STRUCT(CAlarmStateDTO, (), (raised, conflictsLast24h, unreadableLines, raisedByCode))

// Fills `alarms` from the journal at `path`; a missing journal holds no alarm. Lines
// that are not alarm records are counted and otherwise passed over. False with `error`
// set when the journal cannot be read.
bool readAlarmJournal(const std::string& path, int64_t nowMs, CAlarmStateDTO& alarms,
                      std::string& error);
