// How a kept version is named and timed. Each version of a file a peer deleted or
// replaced lies in the folder's .stversions under its own path with the time it was
// kept (UTC, to the millisecond) before its extension: docs/report.txt kept at
// 2027-01-03 19:57:16.123 is .stversions/docs/report~20270103-195716-123.txt. No two
// versions of one path share a time, so the time names the version.
// A version named as Syncthing's own versioning names them, name~20270103-195716.txt in
// local time to the second, is read as such. A file in .stversions without a time (kept
// before versions were named so) is one version of its own path, kept when its
// modification time says.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct SKeptName {
    std::string name;  // the file's own name, the time taken out
    std::int64_t keptAtMs = 0;
};

// `name` (a file name, no directory) kept at `keptAtMs` (since the epoch).
std::string keptFileName(const std::string& name, std::int64_t keptAtMs);

// The name and time in a kept file's name; nothing when it holds no time.
std::optional<SKeptName> parseKeptFileName(const std::string& keptName);

// The time as people read it and `vantrel-ctl restore --at` takes it:
// "2027-01-03T19:57:16.123Z".
std::string formatKeptTime(std::int64_t keptAtMs);
// Nothing for any text but such a time.
std::optional<std::int64_t> parseKeptTime(const std::string& text);
