// What the manager's tests share: device ids, a scripted stand-in for the syncthing
// executable, a manager whose cycles the test drives, and a fixture around them.
#pragma once

#include "syncthing/SyncthingMngThread.h"
#include "tests/fakes/FakePlatform.h"
#include "tests/testutils/CaseName.h"
#include "tests/testutils/FakeHttpServer.h"
#include "tests/testutils/LogCapture.h"
#include "tests/testutils/TempRoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace syncthing_test {

// Ids made by Syncthing itself, so they carry valid check characters.
extern const char* const kOwnId;
extern const char* const kPeerA;
extern const char* const kPeerB;

const int kAppId = 4;
const int kChannel = 220;
const char* const kApiKey = "abcde@1234";  // not the default: shows the setting is used

// Behaviour of the stand-in written to ROOT/app/bin/syncthing, which the manager
// prefers to any syncthing on PATH. Every run appends its arguments, joined by
// blanks, to ROOT/fake/calls; a server start also leaves its arguments (one per
// line) in ROOT/fake/start-argv and its STGUIAPIKEY in ROOT/fake/start-env.
struct FakeSyncthing {
    int idFailures = 0;  // device-id runs that exit 1 before one succeeds; -1: all fail
    std::string idOutput = std::string(kOwnId) + "\n";
    int cliExitCode = 0;  // of "cli ... operations shutdown"
    // The server keeps running whatever the client tool says, like one whose REST
    // interface is not up yet; its pid goes to ROOT/fake/server-pid.
    bool serverLingers = false;
    // The lingering server's command line shows no home, as a Syncthing's reads empty
    // while it executes, which on a busy node lasts.
    bool serverHidesItsHome = false;
    // The lingering server starts a serving process that shows itself only once the
    // server is gone, as one the monitor was starting as it was ended. The pids of both
    // go to ROOT/fake/pids.
    bool servingStartsAsTheServerEnds = false;
};

void installFakeSyncthing(const testutils::TempRoot& root, const FakeSyncthing& behaviour);
void setIdFailures(const testutils::TempRoot& root, int failures);
std::vector<std::string> fakeSyncthingCalls(const testutils::TempRoot& root);
// The detached server start of the stand-in has finished writing.
bool waitForServerStart(const testutils::TempRoot& root);
std::vector<std::string> serverStartArguments(const testutils::TempRoot& root);
std::string serverStartApiKey(const testutils::TempRoot& root);   // "<unset>" when absent
std::string serverStartHashing(const testutils::TempRoot& root);  // STHASHING, likewise
std::string serverStartNice(const testutils::TempRoot& root);     // its nice value, a line
std::string stopCall(const testutils::TempRoot& root);
std::string deviceIdCall(const testutils::TempRoot& root);
// The ids of the peers in the table.
std::set<std::string> peerIds(const CPeerTable& peers);
std::string generateCall(const testutils::TempRoot& root);
// What the client tool needs of a home an earlier run left: its configuration. Without
// one there is no server to stop, and no tool runs.
void writeHomeConfig(const testutils::TempRoot& root);
// The pid of a lingering server once it has written it; 0 until then.
int lingeringServerPid(const testutils::TempRoot& root);
// The process exists and is not a zombie.
bool processRuns(int pid);
// Every process the stand-in wrote to ROOT/fake/pids, ended.
void killStandInProcesses(const testutils::TempRoot& root);
// The lingering server has begun to hide its home; its pid then, 0 when it did not
// within the wait's limit.
int hiddenServerPid(const testutils::TempRoot& root);

// Polls `condition` until it holds or `limit` has passed; returns its last value.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::seconds(10));

// A parameterised case prints as its `name` (a test file makes it visible to gtest with
// `using syncthing_test::operator<<;` in the namespace of its cases) and is named after it.
using testutils::CaseName;
using testutils::operator<<;

// The broadcasts published so far (channel 220), the node summaries left out.
size_t broadcastsSent();

// A port on 127.0.0.1 that nothing listened on a moment ago.
unsigned short freeLoopbackPort();

// A Syncthing-form device id unique to `seed` (below 1024).
std::string makeDeviceId(int seed);

// Delivers `payload` on the broadcast channel, as a peer's broadcast.
void hear(const std::string& payload);

// The server's requests as "METHOD target", in the order received.
std::vector<std::string> requestLines(const testutils::FakeHttpServer& server);
// How many of the server's requests were `line`.
int countOf(const testutils::FakeHttpServer& server, const std::string& line);
// The body of the last request that was `line`; empty when there was none.
std::string lastBodyOf(const testutils::FakeHttpServer& server, const std::string& line);

// A broadcast as a node that announces only its device id sends it.
std::string broadcastOf(const std::string& deviceId);
// This node's broadcast; `addresses` the JSON text of the ADDRESSES array's content.
std::string ownBroadcast(const std::string& addresses = std::string(),
                         const std::string& started = std::string());

// Fresh fakes describing node1 (domain 3, "Control room A") with the enabled process
// "hmi" of application 1.
void resetFakesToNode1();

// A file_sync_cfg.xml whose folders (name, path relative to ROOT/data) are all
// needed by the enabled process "hmi".
std::string folderCfg(const std::vector<std::pair<std::string, std::string>>& folders);

// Runs no cycle of its own (its worker ends at once), so the test can call the
// steps one after another with nothing racing it. Its clock is the steady clock moved
// on by the test: a second by each cycle it runs, and by advanceClock() between them.
class DrivenMngThread : public SyncthingMngThread {
public:
    DrivenMngThread(const SAppRunInfo& appRunInfo, unsigned short restPort)
        : DrivenMngThread(appRunInfo, restPort, std::make_shared<Clock::duration>()) {}
    using SyncthingMngThread::waitForNextCycle;
    int waitForDeviceId() { return SyncthingMngThread::beforeExecute(); }
    void execute() {
        advanceClock(std::chrono::seconds(1));
        SyncthingMngThread::execute();
    }
    void recvBroadcastAndReConf() {
        advanceClock(std::chrono::seconds(1));
        SyncthingMngThread::recvBroadcastAndReConf();
    }
    void advanceClock(std::chrono::milliseconds by) { *m_ptrAhead += by; }

protected:
    int beforeExecute() override { return 1; }

private:
    DrivenMngThread(const SAppRunInfo& appRunInfo, unsigned short restPort,
                    std::shared_ptr<Clock::duration> ahead);

    std::shared_ptr<Clock::duration> m_ptrAhead;  // of the steady clock
};

// A temporary node: fake syncthing, both configuration files, the API key setting,
// fakes describing node1 with the enabled process "hmi".
class MngThreadTest : public ::testing::Test {
protected:
    MngThreadTest();

    SAppRunInfo appRunInfo() const;
    void writeCfg(const std::string& platformXml, const std::string& productXml = "<cfg/>");
    // vantrel.conf with the test's API key and these keys of [syncthing].
    void writeSettings(const std::string& syncthingKeys);
    // A manager after init() and a successful getDeviceId().
    std::unique_ptr<DrivenMngThread> startedThread();

    testutils::TempRoot m_root;
    testutils::LogCapture m_log;
    // Of the REST API the manager under test calls; a test's fake server listens there.
    const unsigned short m_nRestPort = freeLoopbackPort();
};

}  // namespace syncthing_test
