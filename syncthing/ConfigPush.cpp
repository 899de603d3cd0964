// The configuration Syncthing gets from us: the device and folder lists, device
// removals, and the options of a closed network.
#include "SyncthingMngThread.h"

#include "platform/Logging.h"
#include "rest/JsonObjectMapper.h"
#include "rest/SyncthingDto.h"
#include "rest/SyncthingStatusDto.h"
#include "rest/SynctingRestOp.h"
#include "syncthing/MngThreadCommon.h"

#include <chrono>

using namespace mng_thread;

namespace {

// Syncthing's REST API answers about a second after its start. One that refuses its
// home retries for about four seconds before it ends, which the wait must see.
const std::chrono::milliseconds kRestApiWait{10000};
const int kRestApiPollMs = 100;

// A peer's announced addresses first, then discovery as a fallback; its node name.
CDeviceDTO peerDevice(const std::string& id, const SPeerAnnouncement* announcement) {
    CDeviceDTO device;
    device.deviceID = id;
    if (announcement == nullptr) return device;
    std::vector<std::string> addresses = announcement->addresses;
    addresses.push_back("dynamic");
    device.addresses = addresses;
    device.name = announcement->nodeName;
    return device;
}

std::vector<CDeviceDTO> deviceList(const std::string& ownId,
                                   const std::map<std::string, int>& peers,
                                   const std::map<std::string, SPeerAnnouncement>& announcements) {
    std::vector<CDeviceDTO> devices(1);
    devices.front().deviceID = ownId;
    for (const auto& peer : peers) {
        const auto announcement = announcements.find(peer.first);
        devices.push_back(peerDevice(
            peer.first, announcement == announcements.end() ? nullptr : &announcement->second));
    }
    return devices;
}

// Syncthing adds its own device to every folder by itself.
std::vector<CFolderDTO> folderList(const std::map<std::string, std::string>& folders,
                                   const std::map<std::string, int>& peers) {
    std::vector<CFolderDeivceDTO> sharedWith;
    for (const auto& peer : peers) {
        sharedWith.emplace_back();
        sharedWith.back().deviceId = peer.first;
    }
    std::vector<CFolderDTO> list;
    for (const auto& folder : folders) {
        list.emplace_back();
        list.back().id = folder.first;
        list.back().path = folder.second;
        list.back().devices = sharedWith;
    }
    return list;
}

// False after a refusal, which is logged and not retried; transport errors throw.
bool putCfgLists(CSynctingRestOp& restOp, const std::string& apiKey, const std::string& devices,
                 const std::string& folders) {
    const int devicesCode = restOp.putDevices(apiKey, devices)->getStatusCode();
    if (devicesCode != kHttpOk) {
        QLOG_ERROR("cannot put devices of syncthing! code:[%d]", devicesCode);
        return false;
    }
    const int foldersCode = restOp.putFolders(apiKey, folders)->getStatusCode();
    if (foldersCode != kHttpOk) {
        QLOG_ERROR("cannot put folders of syncthing! code:[%d]", foldersCode);
        return false;
    }
    return true;
}

}  // namespace

// Syncthing's PUT of the device list never removes a device; only this does.
void SyncthingMngThread::deleteDevice(const std::string& deviceId) {
    const int code = m_ptrRestOp->deleteDevice(m_stSettings.apiKey, deviceId)->getStatusCode();
    if (code != kHttpOk)
        QLOG_ERROR("cannot delete deviceId:[%s]! code:[%d]", deviceId.c_str(), code);
}

// One attempt per cycle: a transport error (Syncthing still starting or gone) leaves
// the push pending for the next cycle, at most kPushAttempts times; a refusal ends it.
void SyncthingMngThread::genSyncthingCfg() {
    const std::string devices = m_ptrObjMapper->writeToString(
        deviceList(m_strDeviceId, m_mapPeerDevices, m_mapPeerAnnouncements));
    const std::string folders =
        m_ptrObjMapper->writeToString(folderList(m_mapFolders, m_mapPeerDevices));
    try {
        if (putCfgLists(*m_ptrRestOp, m_stSettings.apiKey, devices, folders) &&
            m_nPushRetryCnt > 0) {
            QLOG_INFO("genSyncthingCfg done! total retry cnt:%d", m_nPushRetryCnt);
        }
    } catch (const std::exception& e) {
        QLOG_INFO("catch exception:%s,retry cnt:[%d]", e.what(), m_nPushRetryCnt);
        if (++m_nPushRetryCnt < kPushAttempts) return;
    }
    m_bPushPending = false;
    m_nPushRetryCnt = 0;
}

// Before the first push: Syncthing must not announce itself, relay, map ports, report
// or upgrade outside the platform. Retried like the push while Syncthing does not answer.
void SyncthingMngThread::applyClosedNetworkOptions() {
    if (!m_bOptionsPending) return;
    try {
        const std::string body = m_ptrObjMapper->writeToString(COptionsClosedNetworkDTO());
        const int code = m_ptrRestOp->patchOptions(m_stSettings.apiKey, body)->getStatusCode();
        if (code == kHttpOk) {
            QLOG_INFO("syncthing options set for a closed network");
        } else {
            QLOG_ERROR("cannot set syncthing options for a closed network! code:[%d]", code);
        }
    } catch (const std::exception& e) {
        QLOG_INFO("catch exception:%s,options retry cnt:[%d]", e.what(), m_nOptionsRetryCnt);
        if (++m_nOptionsRetryCnt < kPushAttempts) return;
    }
    m_bOptionsPending = false;
}

// False when Syncthing did not answer in time or ended meanwhile.
bool SyncthingMngThread::waitForRestApi() {
    const Clock::time_point deadline = Clock::now() + kRestApiWait;
    while (!readSyncthingStatus()) {
        if (Clock::now() >= deadline || serverEnded()) return false;
        if (!sleepUnlessQuitting(kRestApiPollMs)) return false;
    }
    return true;
}
