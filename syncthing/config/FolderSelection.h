// The folders this node synchronises: those of the platform's and the product's
// file_sync_cfg.xml that an enabled process of the node needs. Each selected folder's
// directory is made when missing and gets the ".stignore" of its blacklist.
//
// The enabled processes are those of application 1 (the base, deployed or not) and of
// every deployed application, unless disabled.
#pragma once

#include "platform/SysInfo.h"

#include <QString>
#include <map>
#include <set>
#include <string>

class CFolderSelection {
public:
    // Relative folder paths are taken from `dataDir`.
    explicit CFolderSelection(QString dataDir) : m_strDataDir(std::move(dataDir)) {}

    // The enabled processes from the system information. False, logged, when it
    // cannot say which applications the node has.
    bool readEnabledProcesses(CSysInfoInterface& sysInfo);
    bool addEnabledProcesses(CSysInfoInterface& sysInfo, int appId);
    // Adds the folders of one file_sync_cfg.xml; false when it cannot be read.
    bool addFolders(const std::string& cfgPath);

    // Folder id to directory.
    const std::map<std::string, std::string>& folders() const { return m_mapFolders; }

private:
    QString m_strDataDir;
    std::set<std::string> m_setEnabledProcs;
    std::map<std::string, std::string> m_mapFolders;
};
