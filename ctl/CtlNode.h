// The node vantrel-ctl runs on, found from the executable's place like the service:
// its settings and API key, its data directory, its Syncthing, and the folders it
// synchronises.
#pragma once

#include "rest/JsonObjectMapper.h"
#include "rest/SynctingRestOp.h"

#include <chrono>
#include <map>
#include <memory>
#include <string>

class CCtlNode {
public:
    // Each question to Syncthing; listing 10,000 kept files takes well under this.
    static constexpr std::chrono::milliseconds kCallTimeLimit{10000};

    // Reads the settings and the API key. False, with `error` saying why (never the key).
    bool open(std::string& error);

    // The directory of the folder `id` as this node's Syncthing synchronises it. False,
    // with `error` saying why: a folder no configuration names, one this node does not
    // synchronise, or a Syncthing that does not answer.
    bool findFolder(const std::string& id, std::string& path, std::string& error) const;
    // Every folder this node's Syncthing synchronises, id to directory. False, with
    // `error` set, when Syncthing does not answer.
    bool listFolders(std::map<std::string, std::string>& folders, std::string& error) const;
    // Short device id (the first group) to node name, for the peers Syncthing knows by
    // the names their broadcasts gave and for this node itself.
    std::map<std::string, std::string> nodeNamesByShortId() const;

    CSynctingRestOp& syncthing() const { return *m_ptrRestOp; }
    const std::string& apiKey() const { return m_strApiKey; }
    const CJsonObjectMapper& mapper() const { return m_objMapper; }
    std::string dataDir() const;

private:
    std::string m_strApiKey;
    std::shared_ptr<CSynctingRestOp> m_ptrRestOp;
    CJsonObjectMapper m_objMapper;
};
