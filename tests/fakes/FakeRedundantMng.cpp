// Redundancy manager: holds the switch callback until it is unregistered.
#include "FakePlatform.h"

#include "platform/RedundantMng.h"

#include <boost/make_shared.hpp>

#include <utility>

namespace {

class FakeRedundantMng : public qor_sys::CRedundantMngInterface {
public:
    int setCallback(boost::shared_ptr<qor_sys::CRedundantSwitchInterface> callback) override {
        std::lock_guard<std::mutex> lock(fakes::mutex());
        fakes::state().switchCallback = std::move(callback);
        return fakes::state().redundantSetCallbackResult;
    }

    void unregister() override {
        std::lock_guard<std::mutex> lock(fakes::mutex());
        ++fakes::state().redundantUnregisterCalls;
        // Lets go of the callback as the real manager does, so its owner can end.
        fakes::state().switchCallback.reset();
    }
};

}  // namespace

namespace qor_sys {

boost::shared_ptr<CRedundantMngInterface> getRedundantMngInstance(int /*domainId*/, int /*appId*/,
                                                                  const std::string& /*nodeName*/) {
    std::lock_guard<std::mutex> lock(fakes::mutex());
    if (!fakes::state().redundantMngCreates) return {};
    return boost::make_shared<FakeRedundantMng>();
}

}  // namespace qor_sys
