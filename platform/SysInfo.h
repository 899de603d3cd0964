// System-information service: this node, the service's application record, the
// applications deployed here and their processes.
#pragma once

#include <boost/shared_ptr.hpp>
#include <map>
#include <string>
#include <vector>

struct SNodeInfo {
    std::string name;
    int domainId = 0;
    std::string description;
    std::string addresses[8];  // entry 1 equal to "127.0.0.1": single-node deployment
};

// A node whose second address is the loopback address runs alone.
inline bool isSingleNode(const SNodeInfo& node) { return node.addresses[1] == "127.0.0.1"; }

struct SAppRunInfo {
    int domainId = 0;
    int appId = 0;
    int locationId = 0;
    std::string nodeName;
};

namespace qor_public {

struct SAppDeploy {
    int appId = 0;
};

struct SProcessInfo {
    std::string procName;
    bool disabled = false;
};

}  // namespace qor_public

// Every operation returns 0 on success; on any other value the out-parameter is
// not to be read.
class CSysInfoInterface {
public:
    virtual ~CSysInfoInterface() = default;
    virtual int getLocalNodeInfo(SNodeInfo& node) = 0;
    virtual int getAppRunInfo(const std::string& appName, SAppRunInfo& info) = 0;
    virtual int getLocalDeployInfo(std::vector<qor_public::SAppDeploy>& apps) = 0;
    virtual int getAppProcessList(int appId,
                                  std::map<int, std::vector<qor_public::SProcessInfo>>& procs) = 0;
};

// True when `ptr` now holds a usable instance.
bool createSysInfoInstance(boost::shared_ptr<CSysInfoInterface>& ptr);
