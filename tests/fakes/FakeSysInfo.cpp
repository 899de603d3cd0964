// System information: answers what fakes::state() holds.
#include "FakePlatform.h"

#include "platform/SysInfo.h"

#include <boost/make_shared.hpp>

namespace {

// Keeps no copy of the answers: each call reads fakes::state() under the lock, so a test can
// change an answer between two calls on the same object.
class FakeSysInfo : public CSysInfoInterface {
public:
    int getLocalNodeInfo(SNodeInfo& node) override {
        std::lock_guard<std::mutex> lock(fakes::mutex());
        // A failure returns before the assignment, so the caller's node keeps its old content.
        if (fakes::state().nodeInfoResult != 0) return fakes::state().nodeInfoResult;
        node = fakes::state().node;
        return 0;
    }

    int getAppRunInfo(const std::string& appName, SAppRunInfo& info) override {
        std::lock_guard<std::mutex> lock(fakes::mutex());
        // Recorded before the result is looked at, so failed lookups are listed too.
        fakes::state().appRunInfoNames.push_back(appName);
        if (fakes::state().appRunInfoResult != 0) return fakes::state().appRunInfoResult;
        info = fakes::state().appRunInfo;
        return 0;
    }

    int getLocalDeployInfo(std::vector<qor_public::SAppDeploy>& apps) override {
        std::lock_guard<std::mutex> lock(fakes::mutex());
        if (fakes::state().deployInfoResult != 0) return fakes::state().deployInfoResult;
        apps = fakes::state().deployedApps;
        return 0;
    }

    int getAppProcessList(int appId,
                          std::map<int, std::vector<qor_public::SProcessInfo>>& procs) override {
        std::lock_guard<std::mutex> lock(fakes::mutex());
        const auto failure = fakes::state().processListResults.find(appId);
        // An entry of 0 counts as no failure. A real one returns before procs is cleared.
        if (failure != fakes::state().processListResults.end() && failure->second != 0) {
            return failure->second;
        }
        procs.clear();
        const auto found = fakes::state().processes.find(appId);
        // An unknown id is a success with an empty map, not an id with an empty list.
        if (found != fakes::state().processes.end()) procs[appId] = found->second;
        return 0;
    }
};

}  // namespace

bool createSysInfoInstance(boost::shared_ptr<CSysInfoInterface>& ptr) {
    std::lock_guard<std::mutex> lock(fakes::mutex());
    // Refused attempts count as well; they leave ptr untouched.
    ++fakes::state().sysInfoCreations;
    if (!fakes::state().sysInfoCreates) return false;
    ptr = boost::make_shared<FakeSysInfo>();
    return true;
}
