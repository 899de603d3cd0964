#include "syncthing/config/ConfigPush.h"

#include "platform/Logging.h"
#include "rest/JsonObjectMapper.h"
#include "rest/SyncthingDto.h"
#include "rest/SynctingRestOp.h"
#include "syncthing/peers/PeerAddresses.h"

namespace {

// The addresses this node's Syncthing may dial a peer at: none yet (an address no dial
// leaves the host for), its first announced one, or all of them. Only a peer that
// announces no address is left to discovery: given "dynamic" besides its announced
// addresses, Syncthing also dials what local discovery finds, QUIC included, and a
// loaded plant's Hello exchanges then wait on each other.
// A peer back from a restart or a removal gets its addresses in their other spelling
// (CDialOrder).
std::vector<std::string> dialAddresses(const SPeerAnnouncement& announcement,
                                       CDialOrder::Reach reach, bool familyScheme) {
    const std::vector<std::string>& announced = announcement.addresses;
    if (reach == CDialOrder::Reach::None) return {CDialOrder::kListenOnlyAddress};
    if (announced.empty()) return {"dynamic"};
    std::vector<std::string> addresses = announced;
    if (reach == CDialOrder::Reach::FirstAddress) addresses.resize(1);
    if (familyScheme) {
        for (std::string& address : addresses) address = peer_addresses::withFamilyScheme(address);
    }
    return addresses;
}

CDeviceDTO peerDevice(const std::string& id, const SPeerAnnouncement& announcement,
                      const CPeerTable& peers) {
    CDeviceDTO device;
    device.deviceID = id;
    device.addresses = dialAddresses(announcement, peers.reach(id), peers.familyScheme(id));
    device.name = announcement.nodeName;
    return device;
}

std::vector<CDeviceDTO> deviceList(const std::string& ownId, const CPeerTable& peers) {
    std::vector<CDeviceDTO> devices(1);
    devices.front().deviceID = ownId;
    for (const auto& peer : peers.lastHeard()) {
        devices.push_back(peerDevice(peer.first, peers.announcements().at(peer.first), peers));
    }
    return devices;
}

// Syncthing adds its own device to every folder by itself. A PUT replaces each folder
// whole, so the type (send-receive) is always given.
std::vector<CFolderDTO> folderList(const std::map<std::string, std::string>& folders,
                                   const std::map<std::string, CPeerTable::Clock::time_point>& peers) {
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

// The first call that did not succeed decides; a refusal is logged here. Without
// `folders` only the devices go (a dial or a widened reach changes nothing else).
SCallResult putCfgLists(CSynctingRestOp& restOp, const std::string& apiKey,
                        const std::string& devices, const std::string* folders) {
    const SCallResult devicesPut =
        callSyncthing([&] { return restOp.putDevices(apiKey, devices); });
    if (devicesPut.outcome == CallOutcome::Refused) {
        QLOG_ERROR("cannot put devices of syncthing! code:[%d]", devicesPut.statusCode);
    }
    if (!devicesPut.answered() || folders == nullptr) return devicesPut;
    const SCallResult foldersPut =
        callSyncthing([&] { return restOp.putFolders(apiKey, *folders); });
    if (foldersPut.outcome == CallOutcome::Refused) {
        QLOG_ERROR("cannot put folders of syncthing! code:[%d]", foldersPut.statusCode);
    }
    return foldersPut;
}

}  // namespace

bool CConfigPush::push(const SSyncthingApi& syncthing, const std::string& ownId,
                       const CPeerTable& peers, const std::map<std::string, std::string>& folders,
                       Clock::time_point now) {
    const std::string devices = syncthing.mapper->writeToString(deviceList(ownId, peers));
    const std::string folderText =
        syncthing.mapper->writeToString(folderList(folders, peers.lastHeard()));
    const bool foldersChanged = folderText != m_strPushedFolders;
    const bool foldersNow = foldersChanged && now >= m_nextFoldersAllowed;
    m_bFoldersOwed = foldersChanged && !foldersNow;
    const SCallResult result = putCfgLists(*syncthing.restOp, syncthing.apiKey, devices,
                                           foldersNow ? &folderText : nullptr);
    if (foldersNow && result.answered()) {
        m_strPushedFolders = folderText;
        m_nextFoldersAllowed = now + kFolderSpacing;
    }
    if (result.outcome == CallOutcome::Unreachable) {
        QLOG_INFO("catch exception:%s,retry cnt:[%d]", result.error.c_str(), m_objPush.failures());
    }
    switch (m_objPush.record(result.outcome)) {
        case CRetriedCall::Next::Done:
            if (result.answered() && m_objPush.failures() > 0) {
                QLOG_INFO("genSyncthingCfg done! total retry cnt:%d", m_objPush.failures());
            }
            break;
        case CRetriedCall::Next::GaveUp:
            QLOG_WARN(
                "syncthing did not answer %d attempts to take the device and folder lists: "
                "they are pushed again at the next change of the peers",
                m_objPush.attempts());
            break;
        case CRetriedCall::Next::Retry:
            break;
    }
    return result.answered();
}

bool CConfigPush::removeDevice(const SSyncthingApi& syncthing, const std::string& deviceId) {
    switch (m_objRemoval.record(deleteDevice(syncthing, deviceId))) {
        case CRetriedCall::Next::Retry:
            return false;
        case CRetriedCall::Next::GaveUp:
            QLOG_WARN(
                "syncthing did not answer %d attempts to remove device id:[%s]: it stays "
                "in syncthing's configuration until the next start",
                m_objRemoval.attempts(), deviceId.c_str());
            break;
        case CRetriedCall::Next::Done:
            break;
    }
    return true;
}

CallOutcome CConfigPush::deleteDevice(const SSyncthingApi& syncthing, const std::string& deviceId) {
    const SCallResult result =
        callSyncthing([&] { return syncthing.restOp->deleteDevice(syncthing.apiKey, deviceId); });
    if (result.outcome == CallOutcome::Refused) {
        QLOG_ERROR("cannot delete deviceId:[%s]! code:[%d]", deviceId.c_str(), result.statusCode);
    }
    return result.outcome;
}
