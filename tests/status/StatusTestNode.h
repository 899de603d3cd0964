// A node for vantrel-status to look at: an install root whose service runs (this test
// process holds the instance lock and the status file says running) and a stand-in
// Syncthing on 127.0.0.1:8384 answering as a healthy node1 whose peers node2 and node3
// are connected and share the folder "docs", complete everywhere. Tests change one
// thing and look at the verdict.
#pragma once

#include "tests/testutils/FakeHttpServer.h"
#include "tests/testutils/TempRoot.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace statustests {

extern const std::string kOwnId;
extern const std::string kNode2Id;
extern const std::string kNode3Id;
extern const std::string kApiKey;

class StatusTestNode {
public:
    StatusTestNode();
    ~StatusTestNode();

    StatusTestNode(const StatusTestNode&) = delete;
    StatusTestNode& operator=(const StatusTestNode&) = delete;

    const testutils::TempRoot& root() const { return m_root; }
    testutils::FakeHttpServer& syncthing() { return m_syncthing; }

    // What Syncthing answers to a GET of `target` (path and query as sent).
    void answer(const std::string& target, const std::string& body, int status = 200);
    // The same answer to every request, e.g. FakeResponse::silence().
    void answerEverything(const testutils::FakeResponse& response);

    // Releases the instance lock, as the end of the service does, however it ends.
    void releaseLock();
    // vantrel.conf's [cluster] nodes.
    void expectNodes(const std::string& names);
    // The status file, its last heartbeat `heartbeatAgeMs` ago; none when negative.
    void writeStatusFile(bool running, int64_t heartbeatAgeMs = 0);
    // One alarm record in the journal, raised `ageMs` before now.
    void appendAlarm(int status, int style, const std::string& keyIdTag, int64_t ageMs);

private:
    testutils::FakeResponse respond(const testutils::RecordedRequest& request);

    testutils::TempRoot m_root;
    testutils::FakeHttpServer m_syncthing;
    int m_nLockFd = -1;
    std::mutex m_mutex;
    std::map<std::string, testutils::FakeResponse> m_mapAnswers;
    std::optional<testutils::FakeResponse> m_everything;
};

}  // namespace statustests
