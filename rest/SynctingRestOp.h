// Client of the local Syncthing's REST interface. Each call opens a new TCP
// connection, sends one HTTP/1.1 request and reads the whole answer; it makes no
// second attempt. A transport failure (refused, broken, timed out, unreadable
// answer head) throws CRestTransportError; any HTTP status comes back as a response.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

class CRestTransportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class CRestResponse {
public:
    CRestResponse(int statusCode, std::string body)
        : m_nStatusCode(statusCode), m_strBody(std::move(body)) {}
    int getStatusCode() const { return m_nStatusCode; }
    const std::string& readBodyToString() const { return m_strBody; }

private:
    int m_nStatusCode;
    std::string m_strBody;
};

class CSynctingRestOp {
public:
    static constexpr const char* kDefaultHost = "127.0.0.1";
    static constexpr unsigned short kDefaultPort = 8384;
    static constexpr std::chrono::milliseconds kCallTimeLimit{30000};

    // Runs on the calling thread while a call waits for its answer.
    using WaitTick = std::function<void()>;

    CSynctingRestOp(std::string host, unsigned short port,
                    std::chrono::milliseconds timeLimit = kCallTimeLimit);
    static std::shared_ptr<CSynctingRestOp> createShared(
        std::string host = kDefaultHost, unsigned short port = kDefaultPort,
        std::chrono::milliseconds timeLimit = kCallTimeLimit);

    // GET /rest/events; a query parameter whose value is empty or null is left out.
    std::shared_ptr<CRestResponse> getEvents(const std::string& apiKey, const std::string& events,
                                             std::optional<int32_t> timeout,
                                             std::optional<int64_t> since);
    // PUT /rest/config/devices with `body` as it is, no Content-Type.
    std::shared_ptr<CRestResponse> putDevices(const std::string& apiKey, const std::string& body);
    // PUT /rest/config/folders with `body` as it is, no Content-Type.
    std::shared_ptr<CRestResponse> putFolders(const std::string& apiKey, const std::string& body);
    // DELETE /rest/config/devices/{deviceId}, the id percent-encoded.
    std::shared_ptr<CRestResponse> deleteDevice(const std::string& apiKey,
                                                const std::string& deviceId);

    // PATCH /rest/config/folders/{folderId} with `body` as it is: the members it names.
    std::shared_ptr<CRestResponse> patchFolder(const std::string& apiKey,
                                               const std::string& folderId,
                                               const std::string& body);
    // POST /rest/db/revert?folder=...: a receive-only folder's local changes undone.
    std::shared_ptr<CRestResponse> revertFolder(const std::string& apiKey,
                                                const std::string& folderId);

    // Health and status queries (GET), answered with the objects of SyncthingStatusDto.h.
    std::shared_ptr<CRestResponse> getSystemStatus(const std::string& apiKey);
    std::shared_ptr<CRestResponse> getSystemVersion(const std::string& apiKey);
    std::shared_ptr<CRestResponse> getConnections(const std::string& apiKey);
    std::shared_ptr<CRestResponse> getDeviceStats(const std::string& apiKey);
    std::shared_ptr<CRestResponse> getConfigDevices(const std::string& apiKey);
    std::shared_ptr<CRestResponse> getConfigFolders(const std::string& apiKey);
    // GET /rest/db/status?folder=...
    std::shared_ptr<CRestResponse> getFolderStatus(const std::string& apiKey,
                                                   const std::string& folderId);
    // GET /rest/folder/errors?folder=...: the files the folder could not synchronise.
    std::shared_ptr<CRestResponse> getFolderErrors(const std::string& apiKey,
                                                   const std::string& folderId);
    // GET /rest/db/completion?folder=...[&device=...]; without a device, of all peers.
    std::shared_ptr<CRestResponse> getCompletion(const std::string& apiKey,
                                                 const std::string& folderId,
                                                 const std::string& deviceId = std::string());

    // POST /rest/db/scan?folder=...: Syncthing rescans the folder (and notices whether its
    // directory is back).
    // With `subs`, only those paths of the folder (&sub=... for each).
    std::shared_ptr<CRestResponse> scanFolder(const std::string& apiKey,
                                              const std::string& folderId,
                                              const std::vector<std::string>& subs = {});
    // GET /rest/folder/versions?folder=...: the versions Syncthing keeps of the
    // folder's files (FileVersionsDTO).
    std::shared_ptr<CRestResponse> getFolderVersions(const std::string& apiKey,
                                                     const std::string& folderId);
    // POST /rest/system/pause?device=... and /rest/system/resume?device=...: Syncthing
    // closes its connection to the device, and dials it again.
    std::shared_ptr<CRestResponse> pauseDevice(const std::string& apiKey,
                                               const std::string& deviceId);
    std::shared_ptr<CRestResponse> resumeDevice(const std::string& apiKey,
                                                const std::string& deviceId);

    // From now on `tick` runs every `every` that a call goes on waiting: a caller whose
    // other duties cannot wait for a slow answer (the broadcast) does them meanwhile.
    void whileWaiting(WaitTick tick, std::chrono::milliseconds every);

private:
    std::shared_ptr<CRestResponse> get(const std::string& target, const std::string& apiKey);
    std::shared_ptr<CRestResponse> call(const std::string& method, const std::string& target,
                                        const std::string& apiKey, const std::string& body);

    std::string m_strHost;
    unsigned short m_nPort;
    std::chrono::milliseconds m_timeLimit;
    WaitTick m_waitTick;
    std::chrono::milliseconds m_waitTickEvery{0};
};
