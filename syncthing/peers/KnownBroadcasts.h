// The last broadcast, byte for byte, of each device in the peer table (and of this
// node). A broadcast that repeats one of them renews a lifetime and nothing else: it
// can wait for the next cycle, so it need not wake the manager between cycles. At
// fifty nodes those repeats are all but every message.
//
// Read on the bus's receiving thread, written on the manager's: guarded by a mutex.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

class CKnownBroadcasts {
public:
    void remember(const std::string& deviceId, std::string payload);
    void forget(const std::string& deviceId);
    bool known(const unsigned char* data, std::size_t size) const;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_mapByDevice;
    // A broadcast names its device, so no two devices share an entry.
    std::set<std::string, std::less<>> m_setPayloads;  // looked up without a copy
};
