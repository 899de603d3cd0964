// A counter kept by commands other than the service, each run adding what it did:
// vantrel-keep a file kept, vantrel-ctl restore the files it put back. One file per
// counter in ROOT/data/run, holding a decimal number, read and rewritten under an
// exclusive lock (flock), so that runs at the same time lose no count. The service
// makes the files at its start (mode 0660, so that an operator of its group may add
// too); a command only adds to one that exists, so that a file made by root cannot
// shut out vantrel-keep, which runs as the service's user. A counter only grows: a
// command leaves a file that does not read as a number as it is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Makes the counter at 0 when it is missing, and sets one that does not read as a
// number back to 0. False, with `error` saying why, when it cannot.
bool createCounterFile(const std::string& path, std::string& error);
// Adds `by` (more than 0) to the counter. False, with `error` saying why, when there is
// no such counter or it cannot be changed; it is then left as it was.
bool addToCounterFile(const std::string& path, std::int64_t by, std::string& error);
// The count; nothing when the file is missing or does not read as one.
std::optional<std::int64_t> readCounterFile(const std::string& path);
