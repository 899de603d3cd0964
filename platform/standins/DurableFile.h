// File writes that have reached the disk when they report success.
#pragma once

#include <string>

namespace standins {

// Replaces `path` by a file holding `content`: a reader sees the old file or the
// new one, never a part. On failure `path` is untouched and `error` says why.
bool replaceFileDurably(const std::string& path, const std::string& content, std::string& error);

// The same without waiting for the disk, for a file whose loss in a crash costs nothing
// (a heartbeat, say): a reader still sees the old file or the new one.
bool replaceFileUnsynced(const std::string& path, const std::string& content, std::string& error);

// Appends `content` to `path`, created when missing. On failure `error` says why.
bool appendFileDurably(const std::string& path, const std::string& content, std::string& error);

}  // namespace standins
