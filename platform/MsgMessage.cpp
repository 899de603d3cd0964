/*
 * Fills a bus message: the payload is copied, so the caller may reuse its buffer, and a size of 0
 * leaves it empty.
 */
#include "MsgBus.h"

namespace qor_net {

bool CMbMessage::setData(const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    m_data.assign(bytes, bytes + size);
    return true;
}

bool CMbMessage::setSubject(int appId, int channel) {
    m_nAppId = appId;
    m_nChannel = channel;
    return true;
}

}  // namespace qor_net
