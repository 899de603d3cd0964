// Process manager: the process registers, reports its state and may be asked to quit.
#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

namespace qor_sys {

struct SProcessInfoKey {
    int domainId = 0;
    int appId = 0;
    std::string nodeName;
    std::string procName;
    std::string startArgs;
};

class CProcessQuitInterface {
public:
    virtual ~CProcessQuitInterface() = default;
    virtual int onQuit() = 0;
};

class CProcMngInterface {
public:
    virtual ~CProcMngInterface() = default;
    // 0 on success; afterwards onQuit() may be called on a thread of the manager.
    virtual int setCallback(CProcessQuitInterface* callback) = 0;
    virtual int updateProcessInfo(bool running, bool master, bool slave) = 0;
    // The process is alive and doing its work: called every cycle, so that a process
    // whose work has stopped shows by a heartbeat that has stopped. 0 on success.
    virtual int heartbeat() = 0;
    // No onQuit() call follows it.
    virtual void unregister() = 0;
};

// Empty on failure.
boost::shared_ptr<CProcMngInterface> getProcMngInstance(const SProcessInfoKey& key);

}  // namespace qor_sys
