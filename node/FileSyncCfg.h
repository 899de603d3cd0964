// Reading file_sync_cfg.xml: the folders it configures, as written, without deciding
// which of them this node keeps.
#pragma once

#include <QByteArray>
#include <QString>
#include <string>
#include <vector>

struct SFileSyncFolder {
    std::string name;
    QString path;                        // as written: absolute, relative or empty
    std::vector<std::string> processes;  // "name" of every "process" in its subtree
    std::vector<std::string> patterns;   // "pattern" of every "blacklist" in its subtree
};

// The "folder" elements below the root of the file at `path`, in document order. False,
// after logging why, when the file is missing, too large or not XML within bounds.
bool readFileSyncCfg(const std::string& path, std::vector<SFileSyncFolder>& folders);

// The same for `content` already read; `path` names it in the log.
bool parseFileSyncCfg(const std::string& path, const QByteArray& content,
                      std::vector<SFileSyncFolder>& folders);
