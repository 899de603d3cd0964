// Guard against a second instance of a process on the same node.
#pragma once

#include <string>

namespace qor_public {

class CSingleProcInstance {
public:
    // True when another live process holds `key` on this node (install root).
    // Otherwise takes the key for this process until it ends; the operating system
    // releases it when the process dies, however it dies. `wait` makes the call
    // block until the key is free instead of answering true.
    static bool hasInstanceRunning(const std::string& key, bool wait);
};

}  // namespace qor_public
