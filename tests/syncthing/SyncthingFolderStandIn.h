// An in-process stand-in for the part of Syncthing's REST interface that folder
// guards, rebuilds and catch-ups use: its folder list, its folder status and completion,
// and the calls that change a folder, recorded.
#pragma once

#include "tests/testutils/FakeHttpServer.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace syncthing_test {

using testutils::FakeHttpServer;
using testutils::FakeResponse;
using testutils::RecordedRequest;

struct HeldFolder {
    std::int64_t localFiles = 0;
    std::string state = "idle";
    std::int64_t receiveOnlyTotalItems = 0;
    std::int64_t globalTotalItems = 0;
    std::int64_t needTotalItems = 0;
    std::int64_t peerSequence = 0;  // of every peer's index entries received
};

// Syncthing's folder list and folder status; every other call is taken with a 200.
class SyncthingStandIn {
public:
    SyncthingStandIn() {
        m_server.setHandler([this](const RecordedRequest& request) { return answer(request); });
    }

    unsigned short port() const { return m_server.port(); }
    FakeHttpServer& server() { return m_server; }

    void hold(const std::string& folder, const HeldFolder& held) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held[folder] = held;
    }
    void setState(const std::string& folder, const std::string& state) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held.at(folder).state = state;
    }
    void setReceiveOnlyItems(const std::string& folder, std::int64_t items) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held.at(folder).receiveOnlyTotalItems = items;
    }
    void setGlobalItems(const std::string& folder, std::int64_t items) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held.at(folder).globalTotalItems = items;
    }
    // How far each peer's index has arrived, and the items this node needs.
    void setPeerIndex(const std::string& folder, std::int64_t sequence, std::int64_t need) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held.at(folder).peerSequence = sequence;
        m_held.at(folder).needTotalItems = need;
    }
    // Every answer is this status with an empty body, until set back to 200.
    void setFailure(int status) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_nFailure = status;
    }
    // Only the folder status answers this status, until set back to 200.
    void setStatusFailure(int status) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_nStatusFailure = status;
    }

    // The calls that change something, as "METHOD target body", in the order received.
    std::vector<std::string> changes() const {
        std::vector<std::string> changes;
        for (const RecordedRequest& request : m_server.requests()) {
            if (request.method != "GET") {
                changes.push_back(request.method + " " + request.target + " " + request.body);
            }
        }
        return changes;
    }

    std::size_t readsOf(const std::string& prefix) const {
        std::size_t reads = 0;
        for (const RecordedRequest& request : m_server.requests()) {
            if (request.method == "GET" && request.target.compare(0, prefix.size(), prefix) == 0) {
                ++reads;
            }
        }
        return reads;
    }

private:
    FakeResponse answer(const RecordedRequest& request) {
        std::lock_guard<std::mutex> lock(m_mutex);
        FakeResponse response;
        if (m_nFailure != 200) {
            response.status = m_nFailure;
            return response;
        }
        const std::string statusTarget = "/rest/db/status?folder=";
        const std::string completionTarget = "/rest/db/completion?folder=";
        if (request.method == "GET" && request.target == "/rest/config/folders") {
            response.body = "[";
            for (const auto& held : m_held) {
                response.body += (response.body.size() > 1 ? "," : "") + std::string("{\"id\":\"") +
                                 held.first + "\",\"path\":\"/any\"}";
            }
            response.body += "]";
        } else if (request.method == "GET" &&
                   request.target.compare(0, completionTarget.size(), completionTarget) == 0) {
            const std::string rest = request.target.substr(completionTarget.size());
            const auto held = m_held.find(rest.substr(0, rest.find('&')));
            if (held == m_held.end()) {
                response.status = 404;
                return response;
            }
            response.body = "{\"sequence\":" + std::to_string(held->second.peerSequence) + "}";
        } else if (request.method == "GET" &&
                   request.target.compare(0, statusTarget.size(), statusTarget) == 0) {
            const auto held = m_held.find(request.target.substr(statusTarget.size()));
            if (held == m_held.end()) {
                response.status = 404;
                return response;
            }
            response.status = m_nStatusFailure;
            response.body =
                "{\"state\":\"" + held->second.state +
                "\",\"localFiles\":" + std::to_string(held->second.localFiles) +
                ",\"receiveOnlyTotalItems\":" + std::to_string(held->second.receiveOnlyTotalItems) +
                ",\"globalTotalItems\":" + std::to_string(held->second.globalTotalItems) +
                ",\"needTotalItems\":" + std::to_string(held->second.needTotalItems) + "}";
        }
        return response;
    }

    mutable std::mutex m_mutex;
    std::map<std::string, HeldFolder> m_held;
    int m_nFailure = 200;
    int m_nStatusFailure = 200;
    FakeHttpServer m_server;
};

}  // namespace syncthing_test
