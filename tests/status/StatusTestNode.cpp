/*
 * Sets up a healthy node on disk and behind a local HTTP server, which tests then spoil one piece
 * at a time. The constructor loads the canned answers, writes the configuration, an empty alarm
 * journal and the status file, and takes the instance lock. Later calls rewrite those files or
 * replace answers while the server may be serving; the answers are shared with the request handler
 * under one mutex. Times are taken from the system clock when a file is written, so ages count
 * back from that moment.
 */
#include "StatusTestNode.h"

#include "tests/fakes/FakePlatform.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace statustests {

const std::string kOwnId = "NODE1AA-AAAAAAA-AAAAAAA-AAAAAAA-AAAAAAA-AAAAAAA-AAAAAAA-AAAAAAA";
const std::string kNode2Id = "NODE2BB-BBBBBBB-BBBBBBB-BBBBBBB-BBBBBBB-BBBBBBB-BBBBBBB-BBBBBBB";
const std::string kNode3Id = "NODE3CC-CCCCCCC-CCCCCCC-CCCCCCC-CCCCCCC-CCCCCCC-CCCCCCC-CCCCCCC";
const std::string kApiKey = "k3y-Of-th1s";

namespace {

int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// An empty address stands for a device that is not connected; the node's own entry is made that
// way.
std::string connection(const std::string& id, const std::string& address) {
    return "\"" + id + "\":{\"connected\":" + (address.empty() ? "false" : "true") +
           ",\"paused\":false,\"address\":\"" + address + "\",\"type\":\"tcp-client\"}";
}

const std::map<std::string, std::string>& healthyAnswers() {
    // The two lastSeen values are the same instant in two spellings: 09:40 at +01:00 is 08:40 UTC.
    // The device list has node3 before node2, so it is not in name order.
    static const std::map<std::string, std::string> answers{
        {"/rest/system/status", "{\"myID\":\"" + kOwnId + "\",\"startTime\":\"x\"}"},
        {"/rest/system/version", "{\"version\":\"v1.19.2\",\"longVersion\":\"syncthing\"}"},
        {"/rest/config/devices", "[{\"deviceID\":\"" + kOwnId + "\",\"name\":\"node1\"}," +
                                     "{\"deviceID\":\"" + kNode3Id + "\",\"name\":\"node3\"}," +
                                     "{\"deviceID\":\"" + kNode2Id + "\",\"name\":\"node2\"}]"},
        {"/rest/system/connections", "{\"connections\":{" + connection(kOwnId, "") + "," +
                                         connection(kNode2Id, "10.99.0.2:22000") + "," +
                                         connection(kNode3Id, "10.99.0.3:22000") +
                                         "},\"total\":{}}"},
        {"/rest/stats/device",
         "{\"" + kNode2Id +
             "\":{\"lastSeen\":\"2025-12-17T08:40:00Z\",\"lastConnectionDurationS\":31.29}," +
             "\"" + kNode3Id + "\":{\"lastSeen\":\"2025-12-17T09:40:00+01:00\"}}"},
        {"/rest/config/folders",
         std::string("[{\"id\":\"docs\",\"path\":\"/srv/docs\",\"devices\":[") +
             "{\"deviceID\":\"" + kOwnId + "\"},{\"deviceID\":\"" + kNode2Id +
             "\"},{\"deviceID\":\"" + kNode3Id + "\"}]}]"},
        {"/rest/db/status?folder=docs",
         "{\"state\":\"idle\",\"needTotalItems\":0,\"needBytes\":0,\"globalBytes\":4096}"},
        {"/rest/db/completion?folder=docs", "{\"completion\":100,\"needItems\":0}"},
    };
    return answers;
}

}  // namespace

StatusTestNode::StatusTestNode() : m_syncthing(8384) {
    for (const auto& entry : healthyAnswers()) answer(entry.first, entry.second);
    // The handler keeps a pointer to this object, so the object must stay where it is and outlive
    // the serving.
    m_syncthing.setHandler(
        [this](const testutils::RecordedRequest& request) { return respond(request); });

    // The fake platform's state is shared by the whole process, so what an earlier test left is
    // cleared before this node's name is set.
    fakes::reset();
    fakes::state().node.name = "node1";
    fakes::state().node.description = "Control room A";
    // The same node for the real system-information reader of the executable.
    m_root.writeFile("cfg/platform/sysinfo.xml",
                     "<sysinfo><node name=\"node1\" domainId=\"1\" description=\"Control room "
                     "A\"><address>10.99.0.1</address></node>"
                     "<service name=\"BASE\" domainId=\"1\" appId=\"1\" locationId=\"7\"/>"
                     "</sysinfo>\n");
    m_root.writeFile("cfg/platform/vantrel.conf", "[syncthing]\napi_key = " + kApiKey + "\n");
    m_root.writeFile("data/alarm/alarms.jsonl", "");

    const std::string lock = m_root.dataDir() + "/run/vantrel.lock";
    // The file has to exist first: the open below does not create it.
    m_root.writeFile("data/run/vantrel.lock", "");
    // Closed on exec, so a program started by a test does not inherit the descriptor and keep the
    // lock held after releaseLock.
    m_nLockFd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
    // An flock belongs to the opened file, so another open of the same path conflicts with it even
    // within this process. Without waiting, a lock held elsewhere fails the setup at once instead
    // of hanging the test.
    if (m_nLockFd < 0 || ::flock(m_nLockFd, LOCK_EX | LOCK_NB) != 0) {
        throw std::runtime_error("cannot take " + lock);
    }
    writeStatusFile(true);
}

StatusTestNode::~StatusTestNode() {
    // Stopped before the members go: they are destroyed in reverse order, so the mutex and the
    // answers the handler uses would be gone before the server.
    m_syncthing.stop();
    releaseLock();
}

void StatusTestNode::answer(const std::string& target, const std::string& body, int status) {
    std::lock_guard<std::mutex> lock(m_mutex);
    testutils::FakeResponse response;
    response.status = status;
    response.body = body;
    // A later answer for the same target replaces the earlier one, which is how a test spoils one
    // healthy answer.
    m_mapAnswers[target] = response;
}

void StatusTestNode::answerEverything(const testutils::FakeResponse& response) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_everything = response;
}

void StatusTestNode::expectNodes(const std::string& names) {
    // Writes the whole file anew, so the API key has to be repeated or it would be lost.
    m_root.writeFile("cfg/platform/vantrel.conf",
                     "[syncthing]\napi_key = " + kApiKey + "\n[cluster]\nnodes = " + names + "\n");
}

void StatusTestNode::releaseLock() {
    if (m_nLockFd >= 0) ::close(m_nLockFd);
    // Marks the lock as released, so that the destructor's call after a test's own does not close
    // a descriptor number that may be in use again.
    m_nLockFd = -1;
}

void StatusTestNode::writeStatusFile(bool running, int64_t heartbeatAgeMs) {
    // A negative age leaves the field out. An age of 60000 puts the heartbeat one minute back,
    // while updatedMs below is still the present time.
    const std::string heartbeat =
        heartbeatAgeMs < 0 ? "" : ",\"heartbeatMs\":" + std::to_string(nowMs() - heartbeatAgeMs);
    m_root.writeFile("data/run/vantrel.status",
                     "{\"pid\":" + std::to_string(::getpid()) +
                         ",\"domainId\":1,\"appId\":1,\"nodeName\":\"node1\","
                         "\"procName\":\"vantrel\",\"startArgs\":\"\",\"running\":" +
                         (running ? "true" : "false") +
                         ",\"master\":true,\"slave\":false,\"registered\":true,\"updatedMs\":" +
                         std::to_string(nowMs()) + heartbeat + "}\n");
}

void StatusTestNode::appendAlarm(int status, int style, const std::string& keyIdTag,
                                 int64_t ageMs) {
    const std::string path = m_root.dataDir() + "/alarm/alarms.jsonl";
    const std::string line =
        "{\"domainId\":1,\"almType\":5,\"status\":" + std::to_string(status) +
        ",\"timeStamp\":" + std::to_string(nowMs() - ageMs) +
        ",\"locationId\":7,\"almStyle\":" + std::to_string(style) + ",\"keyIdTag\":\"" + keyIdTag +
        "\",\"keywords\":[{\"id\":21,\"value\":\"text of " + keyIdTag + "\"}]}\n";
    // The file is rewritten with its old content and the new line, so records stand in the order
    // of the calls, whatever their ages.
    m_root.writeFile("data/alarm/alarms.jsonl", testutils::TempRoot::readFile(path) + line);
}

testutils::FakeResponse StatusTestNode::respond(const testutils::RecordedRequest& request) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Takes precedence over the answers by target, including ones set afterwards.
    if (m_everything) return *m_everything;
    // The target must match exactly, query included: the status of folder docs is found, that of
    // another folder gets the 404 below unless a test adds it.
    const auto found = m_mapAnswers.find(request.target);
    if (found != m_mapAnswers.end()) return found->second;
    testutils::FakeResponse notFound;
    notFound.status = 404;
    return notFound;
}

}  // namespace statustests
