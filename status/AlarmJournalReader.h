// The alarm journal, one JSON record per line, read for what an operator must see now:
// the health alarms raised and not yet cleared, and the conflicts of the last day.
#pragma once

#include "status/StatusReport.h"

#include <string>

// Fills `alarms` from the journal at `path`; a missing journal holds no alarm. Lines
// that are not alarm records are counted and otherwise passed over. False with `error`
// set when the journal cannot be read.
bool readAlarmJournal(const std::string& path, int64_t nowMs, CAlarmStateDTO& alarms,
                      std::string& error);
