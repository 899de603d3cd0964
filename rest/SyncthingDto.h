// JSON objects of Syncthing's REST interface. Every field is nullable; the values on
// construction are those Syncthing expects for a device or folder we create.
#pragma once

#include <boost/describe.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using DtoString = std::optional<std::string>;
using DtoInt32 = std::optional<int32_t>;
using DtoBoolean = std::optional<bool>;
using DtoStringList = std::optional<std::vector<std::string>>;
template <class T>
using DtoList = std::optional<std::vector<T>>;
template <class T>
using DtoObject = std::optional<T>;

// One device of the body of PUT /rest/config/devices.
struct CDeviceDTO {
    DtoString deviceID = std::string();
    DtoString name = std::string();
    DtoStringList addresses = std::vector<std::string>{"dynamic"};
    DtoString compression = std::string("metadata");
    DtoString certName = std::string();
    DtoBoolean introducer = false;
    DtoBoolean skipIntroductionRemovals = false;
    DtoString introducedBy = std::string();
    DtoBoolean paused = false;
    DtoStringList allowedNetworks = std::vector<std::string>();
    DtoBoolean autoAcceptFolders = false;
    DtoInt32 maxSendKbps = 0;
    DtoInt32 maxRecvKbps = 0;
    DtoStringList ignoredFolders = std::vector<std::string>();
    DtoInt32 maxRequestKiB = 0;
    DtoBoolean untrusted = false;
    DtoInt32 remoteGUIPort = 0;
};
BOOST_DESCRIBE_STRUCT(CDeviceDTO, (),
                      (deviceID, name, addresses, compression, certName, introducer,
                       skipIntroductionRemovals, introducedBy, paused, allowedNetworks,
                       autoAcceptFolders, maxSendKbps, maxRecvKbps, ignoredFolders,
                       maxRequestKiB, untrusted, remoteGUIPort))

// One device sharing a folder. Its key is "deviceId", unlike CDeviceDTO's "deviceID".
struct CFolderDeivceDTO {
    DtoString deviceId = std::string();
    DtoString introducedBy = std::string();
    DtoString encryptionPassword = std::string();
};
BOOST_DESCRIBE_STRUCT(CFolderDeivceDTO, (), (deviceId, introducedBy, encryptionPassword))

// One folder of the body of PUT /rest/config/folders.
struct CFolderDTO {
    DtoString id = std::string();
    DtoString path = std::string();
    DtoString type = std::string("sendreceive");  // or "receiveonly"
    DtoList<CFolderDeivceDTO> devices = std::vector<CFolderDeivceDTO>();
};
BOOST_DESCRIBE_STRUCT(CFolderDTO, (), (id, path, type, devices))

// Payload of a LocalIndexUpdated event; null until read.
struct LocalIndexUpdatedData {
    DtoString folder;
    DtoInt32 items;
    DtoStringList filenames;
    DtoInt32 sequence;
    DtoInt32 version;
};
BOOST_DESCRIBE_STRUCT(LocalIndexUpdatedData, (), (folder, items, filenames, sequence, version))

// One element of the answer of GET /rest/events; null until read. Event ids are 64-bit
// in Syncthing and only grow while its server runs.
struct LocalIndexUpdatedEvent {
    std::optional<int64_t> id;
    std::optional<int64_t> globalID;
    DtoString type;
    DtoString time;
    DtoObject<LocalIndexUpdatedData> data;
};
BOOST_DESCRIBE_STRUCT(LocalIndexUpdatedEvent, (), (id, globalID, type, time, data))
