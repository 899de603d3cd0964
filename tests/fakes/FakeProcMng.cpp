// Process manager: records the key, the callback and every process update.
#include "FakePlatform.h"

#include "platform/ProcMng.h"

#include <boost/make_shared.hpp>

namespace {

// Holds no data of its own: its methods lock fakes::mutex() and work on fakes::state(), so what
// they record outlives the object. A thread that already holds that mutex must not call in, as it
// is not recursive.
class FakeProcMng : public qor_sys::CProcMngInterface {
public:
    int setCallback(qor_sys::CProcessQuitInterface* callback) override {
        std::lock_guard<std::mutex> lock(fakes::mutex());
        // Stored even when procSetCallbackResult reports a failure. It is a raw pointer, so its
        // target must outlive the registration.
        fakes::state().quitCallback = callback;
        return fakes::state().procSetCallbackResult;
    }

    int updateProcessInfo(bool running, bool master, bool slave) override {
        std::lock_guard<std::mutex> lock(fakes::mutex());
        fakes::state().processUpdates.push_back({running, master, slave});
        return fakes::state().procUpdateResult;
    }

    int heartbeat() override {
        std::lock_guard<std::mutex> lock(fakes::mutex());
        ++fakes::state().procHeartbeats;
        return 0;
    }

    void unregister() override {
        std::lock_guard<std::mutex> lock(fakes::mutex());
        ++fakes::state().procUnregisterCalls;
        fakes::state().quitCallback = nullptr;  // no onQuit() may follow
    }
};

}  // namespace

namespace qor_sys {

boost::shared_ptr<CProcMngInterface> getProcMngInstance(const SProcessInfoKey& key) {
    std::lock_guard<std::mutex> lock(fakes::mutex());
    // A refused creation gives a null pointer and leaves procKey as it was.
    if (!fakes::state().procMngCreates) return {};
    fakes::state().procKey = key;
    return boost::make_shared<FakeProcMng>();
}

}  // namespace qor_sys
