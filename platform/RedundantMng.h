// Redundancy (master/slave) manager: tells the application when it switches.
#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

namespace qor_sys {

class CRedundantSwitchInterface {
public:
    virtual int redundantSwitch(bool master, bool slave) = 0;
    virtual ~CRedundantSwitchInterface() = default;
};

class CRedundantMngInterface {
public:
    virtual ~CRedundantMngInterface() = default;
    // 0 on success; afterwards redundantSwitch() may be called on a thread of the
    // manager until unregister() returns.
    virtual int setCallback(boost::shared_ptr<CRedundantSwitchInterface> callback) = 0;
    virtual void unregister() = 0;
};

// Empty on failure.
boost::shared_ptr<CRedundantMngInterface> getRedundantMngInstance(int domainId, int appId,
                                                                   const std::string& nodeName);

}  // namespace qor_sys
