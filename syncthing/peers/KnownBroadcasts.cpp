/*
 * Keeps two views of the same payloads, by device for replacement and as a set for lookup, and
 * changes both under one lock.
 */
#include "syncthing/peers/KnownBroadcasts.h"

#include <utility>

void CKnownBroadcasts::remember(const std::string& deviceId, std::string payload) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string& latest = m_mapByDevice[deviceId];
    // The old payload goes before the new one comes in: the other way round, an unchanged
    // broadcast would erase itself.
    m_setPayloads.erase(latest);
    m_setPayloads.insert(payload);
    // Moved last, because the insert above still needs the text.
    latest = std::move(payload);
}

void CKnownBroadcasts::forget(const std::string& deviceId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto device = m_mapByDevice.find(deviceId);
    if (device == m_mapByDevice.end()) return;
    m_setPayloads.erase(device->second);
    m_mapByDevice.erase(device);
}

bool CKnownBroadcasts::known(const unsigned char* data, std::size_t size) const {
    const std::string_view payload(reinterpret_cast<const char*>(data), size);
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_setPayloads.find(payload) != m_setPayloads.end();
}
