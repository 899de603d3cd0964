// The fakes' shared state and the reset that restores it.
#include "FakePlatform.h"

#include "FakeMsgBus.h"

namespace fakes {

State& state() {
    static State s;
    return s;
}

std::mutex& mutex() {
    static std::mutex m;
    return m;
}

void reset() {
    std::lock_guard<std::mutex> lock(mutex());
    state() = State();
    detail::drainInboxes();
}

}  // namespace fakes
