#include "MngThreadTestSupport.h"

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace syncthing_test {

const char* const kOwnId = "DFAC2RW-QMG45S2-UVXD4R3-MQRXSXM-N6M2J4E-SRR63C7-ZTUYZ53-PLDYZQC";
const char* const kPeerA = "CGZ25SL-Z6727LD-4MYXVWJ-HCUSF5I-3HHNZHL-ZWKY424-Y6IZBUB-W7OHQQF";
const char* const kPeerB = "2ZAEMJW-XL6QEUU-KOYTDG4-DPMHWCN-GHYXXXH-R3ZLZXS-SVWA3IN-GMCBDAS";

namespace {

// Base64 of a few bytes: a certificate only in form, enough for the home's checks.
const char* const kFakeCertificateBody = "dmFudHJlbCB0ZXN0IGNlcnRpZmljYXRl";

std::string fakeDir(const testutils::TempRoot& root) { return root.path() + "/fake"; }

// The id output goes between single quotes; the tests' outputs hold none.
std::string fakeSyncthingScript(const FakeSyncthing& behaviour) {
    std::ostringstream script;
    script << "#!/bin/sh\n"
              "fake=\"$(dirname \"$0\")/../../fake\"\n"
              "echo \"$*\" >> \"$fake/calls\"\n"
              "if [ \"$1\" = cli ]; then exit "
           << behaviour.cliExitCode
           << "; fi\n"
              "if [ \"$1\" = generate ]; then\n"
              "  home=\"${2#--home=}\"\n"
              "  mkdir -p \"$home\" && chmod 700 \"$home\"\n"
              "  printf '%s\\n' '-----BEGIN CERTIFICATE-----' '"
           << kFakeCertificateBody
           << "' '-----END CERTIFICATE-----' > \"$home/cert.pem\"\n"
              "  printf '%s\\n' '-----BEGIN EC PRIVATE KEY-----' 'AAAA' "
              "'-----END EC PRIVATE KEY-----' > \"$home/key.pem\"\n"
              "  echo '<configuration version=\"36\"></configuration>' > \"$home/config.xml\"\n"
              "  exit 0\n"
              "fi\n"
              "if [ \"$2\" = --device-id ]; then\n"
              "  left=$(cat \"$fake/id-failures\")\n"
              "  if [ \"$left\" -ne 0 ]; then\n"
              "    [ \"$left\" -gt 0 ] && echo $((left - 1)) > \"$fake/id-failures\"\n"
              "    exit 1\n"
              "  fi\n"
              "  printf '%s' '"
           << behaviour.idOutput
           << "'\n"
              "  exit 0\n"
              "fi\n"
              "printf '%s' \"${STGUIAPIKEY-<unset>}\" > \"$fake/start-env\"\n"
              "printf '%s' \"${STHASHING-<unset>}\" > \"$fake/start-hashing\"\n"
              "cut -d' ' -f19 /proc/$$/stat > \"$fake/start-nice\"\n"
              "for arg in \"$@\"; do echo \"$arg\"; done > \"$fake/start-argv.part\"\n"
              "mv \"$fake/start-argv.part\" \"$fake/start-argv\"\n";
    if (behaviour.serverLingers) {
        script << "echo $$ > \"$fake/server-pid.part\"\n"
                  "mv \"$fake/server-pid.part\" \"$fake/server-pid\"\n"
                  "echo $$ >> \"$fake/pids\"\n";
        if (behaviour.servingStartsAsTheServerEnds) {
            script << "sh \"$fake/serving.sh\" $$ \"${1#--home=}\" &\n";
        }
        script << (behaviour.serverHidesItsHome ? "exec sleep 60\n" : "while :; do sleep 1; done\n");
    }
    return script.str();
}

}  // namespace

// Arguments: the server's pid and its home. Shows the home only once the server is gone.
const char* const kServingScript =
    "#!/bin/sh\n"
    "echo $$ >> \"$(dirname \"$0\")/pids\"\n"
    "while state=$(cut -d' ' -f3 \"/proc/$1/stat\" 2>/dev/null) && [ \"$state\" != Z ]; do\n"
    "  sleep 0.05\n"
    "done\n"
    "exec sh -c 'while :; do sleep 1; done' serving \"--home=$2\"\n";

void installFakeSyncthing(const testutils::TempRoot& root, const FakeSyncthing& behaviour) {
    root.writeFile("fake/calls", "");
    if (behaviour.servingStartsAsTheServerEnds) root.writeFile("fake/serving.sh", kServingScript);
    setIdFailures(root, behaviour.idFailures);
    root.writeFile("app/bin/syncthing", fakeSyncthingScript(behaviour), 0755);
    // As installed: the versioning command beside the service (the stand-in never runs it).
    root.writeFile("app/bin/vantrel-keep", "#!/bin/sh\nexit 1\n", 0755);
}

void setIdFailures(const testutils::TempRoot& root, int failures) {
    root.writeFile("fake/id-failures", std::to_string(failures) + "\n");
}

unsigned short freeLoopbackPort() { return testutils::FakeHttpServer().port(); }

std::vector<std::string> fakeSyncthingCalls(const testutils::TempRoot& root) {
    std::ifstream calls(fakeDir(root) + "/calls");
    std::vector<std::string> lines;
    for (std::string line; std::getline(calls, line);) lines.push_back(line);
    return lines;
}

int lingeringServerPid(const testutils::TempRoot& root) {
    std::ifstream file(fakeDir(root) + "/server-pid");
    int pid = 0;
    file >> pid;
    return pid;
}

bool processRuns(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string statLine;
    std::getline(stat, statLine);
    const size_t nameEnd = statLine.rfind(')');
    return nameEnd != std::string::npos && statLine.compare(nameEnd + 2, 1, "Z") != 0;
}

void killStandInProcesses(const testutils::TempRoot& root) {
    std::ifstream pids(fakeDir(root) + "/pids");
    for (int pid = 0; pids >> pid;) {
        if (pid > 0) ::kill(pid, SIGKILL);
    }
}

int hiddenServerPid(const testutils::TempRoot& root) {
    int pid = 0;
    const bool hidden = waitUntil([&] {
        pid = lingeringServerPid(root);
        std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
        const std::string arguments((std::istreambuf_iterator<char>(cmdline)),
                                    std::istreambuf_iterator<char>());
        return pid > 0 && arguments.rfind("sleep", 0) == 0;
    });
    return hidden ? pid : 0;
}

bool waitForServerStart(const testutils::TempRoot& root) {
    return waitUntil([&] { return std::filesystem::exists(fakeDir(root) + "/start-argv"); });
}

std::vector<std::string> serverStartArguments(const testutils::TempRoot& root) {
    std::ifstream argv(fakeDir(root) + "/start-argv");
    std::vector<std::string> arguments;
    for (std::string line; std::getline(argv, line);) arguments.push_back(line);
    return arguments;
}

std::string serverStartApiKey(const testutils::TempRoot& root) {
    return testutils::TempRoot::readFile(fakeDir(root) + "/start-env");
}

std::string serverStartHashing(const testutils::TempRoot& root) {
    return testutils::TempRoot::readFile(fakeDir(root) + "/start-hashing");
}

std::string serverStartNice(const testutils::TempRoot& root) {
    return testutils::TempRoot::readFile(fakeDir(root) + "/start-nice");
}

std::string stopCall(const testutils::TempRoot& root) {
    return "cli --home=" + root.dataDir() + "/syncthing_home operations shutdown";
}

std::string generateCall(const testutils::TempRoot& root) {
    return "generate --home=" + root.dataDir() +
           "/syncthing_home --no-default-folder --skip-port-probing";
}

void writeHomeConfig(const testutils::TempRoot& root) {
    root.writeFile("data/syncthing_home/config.xml", "<configuration/>\n");
}

std::string deviceIdCall(const testutils::TempRoot& root) {
    return "--home=" + root.dataDir() + "/syncthing_home --device-id";
}

std::set<std::string> peerIds(const CPeerTable& peers) {
    std::set<std::string> ids;
    for (const auto& peer : peers.lastHeard()) ids.insert(peer.first);
    return ids;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// 52 characters, each 13 followed by their Luhn mod 32 check character.
std::string makeDeviceId(int seed) {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    std::string chars;
    for (int block = 0; block < 4; ++block) {
        int factor = 1;
        int sum = 0;
        for (int i = 0; i < 13; ++i) {
            const int value =
                block == 0 && i < 2 ? (i == 0 ? seed / 32 : seed) % 32 : (block * 13 + i * 3) % 32;
            chars += alphabet[value];
            const int product = factor * value;
            sum += product / 32 + product % 32;
            factor = factor == 1 ? 2 : 1;
        }
        chars += alphabet[(32 - sum % 32) % 32];
    }
    std::string id;
    for (size_t i = 0; i < chars.size(); i += 7) id += (id.empty() ? "" : "-") + chars.substr(i, 7);
    return id;
}

void hear(const std::string& payload) { fakes::deliver(kAppId, kChannel, payload); }

std::vector<std::string> requestLines(const testutils::FakeHttpServer& server) {
    std::vector<std::string> lines;
    for (const testutils::RecordedRequest& request : server.requests()) {
        lines.push_back(request.method + " " + request.target);
    }
    return lines;
}

int countOf(const testutils::FakeHttpServer& server, const std::string& line) {
    const std::vector<std::string> all = requestLines(server);
    return static_cast<int>(std::count(all.begin(), all.end(), line));
}

std::string lastBodyOf(const testutils::FakeHttpServer& server, const std::string& line) {
    std::string body;
    for (const testutils::RecordedRequest& request : server.requests()) {
        if (request.method + " " + request.target == line) body = request.body;
    }
    return body;
}

std::string broadcastOf(const std::string& deviceId) {
    return "{\"DEVICE_ID\":\"" + deviceId + "\"}";
}

std::string ownBroadcast(const std::string& addresses, const std::string& started) {
    const std::string addressMember = addresses.empty() ? "" : ",\"ADDRESSES\":[" + addresses + "]";
    const std::string startMember = started.empty() ? "" : ",\"STARTED\":\"" + started + "\"";
    return "{\"DEVICE_ID\":\"" + std::string(kOwnId) + "\"" + addressMember +
           ",\"NODE\":\"node1\"" + startMember + "}";
}

std::string folderCfg(const std::vector<std::pair<std::string, std::string>>& folders) {
    std::string xml = "<cfg>";
    for (const auto& folder : folders) {
        xml += "<folder name=\"" + folder.first + "\" path=\"" + folder.second +
               "\"><process name=\"hmi\"/></folder>";
    }
    return xml + "</cfg>";
}

void resetFakesToNode1() {
    fakes::reset();
    fakes::State& fake = fakes::state();
    fake.node.name = "node1";
    fake.node.domainId = 3;
    fake.node.description = "Control room A";
    fake.node.addresses[0] = "10.99.0.1";
    fake.node.addresses[1] = "fd00::1";
    fake.processes[1] = {{"hmi", false}};
}

MngThreadTest::MngThreadTest() {
    resetFakesToNode1();
    installFakeSyncthing(m_root, FakeSyncthing());
    writeCfg("<cfg/>");
    writeSettings("closed_network = false\n");
}

void MngThreadTest::writeSettings(const std::string& syncthingKeys) {
    m_root.writeFile("cfg/platform/vantrel.conf",
                     std::string("[syncthing]\napi_key = ") + kApiKey + "\n" + syncthingKeys);
}

SAppRunInfo MngThreadTest::appRunInfo() const {
    SAppRunInfo info;
    info.domainId = 3;
    info.appId = kAppId;
    info.locationId = 7;
    info.nodeName = "node1";
    return info;
}

void MngThreadTest::writeCfg(const std::string& platformXml, const std::string& productXml) {
    m_root.writeFile("cfg/platform/file_sync_cfg.xml", platformXml);
    m_root.writeFile("cfg/product/file_sync_cfg.xml", productXml);
}

DrivenMngThread::DrivenMngThread(const SAppRunInfo& appRunInfo, unsigned short restPort,
                                 std::shared_ptr<Clock::duration> ahead)
    : SyncthingMngThread(appRunInfo,
                         [&] {
                             SMngSetup setup = installedSetup(restPort);
                             setup.clock = [ahead] { return Clock::now() + *ahead; };
                             return setup;
                         }()),
      m_ptrAhead(std::move(ahead)) {}

std::unique_ptr<DrivenMngThread> MngThreadTest::startedThread() {
    auto thread = std::make_unique<DrivenMngThread>(appRunInfo(), m_nRestPort);
    EXPECT_TRUE(thread->init());
    EXPECT_TRUE(thread->getDeviceId());
    // The detached start writes into the root; let it finish before the root goes.
    EXPECT_TRUE(waitForServerStart(m_root));
    return thread;
}

size_t broadcastsSent() {
    return static_cast<size_t>(
        std::count_if(fakes::state().sent.begin(), fakes::state().sent.end(),
                      [](const fakes::BusMessage& sent) { return sent.channel == kChannel; }));
}

}  // namespace syncthing_test
