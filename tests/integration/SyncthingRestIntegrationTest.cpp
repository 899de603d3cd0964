// CSynctingRestOp and the JSON objects against a real Syncthing. Runs in a network
// namespace of its own, where 127.0.0.1:8384 belongs to this test's Syncthing.
#include "rest/JsonObjectMapper.h"
#include "rest/SyncthingDto.h"
#include "rest/SynctingRestOp.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The server gets this key through its environment, the client under test and curl send it with
// their requests. curl's command line puts it between single quotes, so it must not contain one.
const std::string kApiKey = "wqplx@2368";
constexpr auto kPollPause = 200ms;

// Returns standard output only and drops the exit status, so callers have to judge by the text. A
// command the shell cannot find gives an empty string; the exception is for a pipe that cannot be
// opened.
std::string runAndRead(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
    std::string output;
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
    ::pclose(pipe);
    return output;
}

std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    // Blank text has to leave here, as substr() throws for a start of npos. Otherwise " ab\n" has
    // its first character at 1 and its last at 2, which gives a length of 2.
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// A Syncthing home with keys and configuration, and the device id they give.
std::string generateHome(const std::string& home) {
    // Has to run first, because the id printed by the next command comes from the keys written
    // here. Its output is discarded, so a failure becomes visible only when SetUp() checks the
    // length of the id.
    runAndRead("syncthing generate --home='" + home + "' --no-default-folder >/dev/null 2>&1");
    return trimmed(runAndRead("syncthing --home='" + home + "' --device-id 2>/dev/null"));
}

struct HttpAnswer {
    // Stays 0 when there was no HTTP answer.
    int status = 0;
    std::string body;
};

// Requests beside the client under test (reading the configuration back, asking for
// a scan), made with curl.
HttpAnswer curl(const std::string& method, const std::string& target) {
    // -w puts a newline and the status code behind the body, so the output "[]\n200" splits into
    // the body "[]" and 200. Cutting at the last newline lets the body contain newlines itself.
    // Without a connection curl writes 000, which atoi turns into 0.
    const std::string output =
        runAndRead("curl -s -m 10 -X " + method + " -H 'X-API-Key: " + kApiKey +
                   "' -w '\\n%{http_code}' 'http://127.0.0.1:8384" + target + "'");
    const std::size_t lastLine = output.rfind('\n');
    if (lastLine == std::string::npos) return {};
    return {std::atoi(output.c_str() + lastLine + 1), output.substr(0, lastLine)};
}

// Values of `key` in the objects of a JSON array.
std::set<std::string> stringsOf(const rapidjson::Value& array, const char* key) {
    // A set, so comparisons ignore order and repeats. The argument must be an array of objects,
    // and a value found under the key must be a string; elements without the key are skipped.
    std::set<std::string> values;
    for (const rapidjson::Value& element : array.GetArray()) {
        if (element.HasMember(key)) values.insert(element[key].GetString());
    }
    return values;
}

// A Syncthing serving its REST interface on 127.0.0.1:8384, from a throw-away home,
// with a second generated device to share with. Stopped and removed on destruction.
class SyncthingNode {
public:
    SyncthingNode() {
        std::string pattern = (fs::temp_directory_path() / "vantrel-st-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        m_strDir = pattern;
        // Both homes must exist before start(), which serves the first. The second only supplies a
        // valid device id; no process runs for it.
        m_strOwnId = generateHome(m_strDir + "/home");
        m_strPeerId = generateHome(m_strDir + "/peer");
        start();
    }

    ~SyncthingNode() {
        // The process has to end before its directory goes, since it still works with the home and
        // the log in there.
        stop();
        std::error_code ignored;
        fs::remove_all(m_strDir, ignored);
    }

    // A copy would stop the same process and remove the same directory a second time.
    SyncthingNode(const SyncthingNode&) = delete;
    SyncthingNode& operator=(const SyncthingNode&) = delete;

    const std::string& ownId() const { return m_strOwnId; }
    const std::string& peerId() const { return m_strPeerId; }
    const std::string& dir() const { return m_strDir; }
    // Reads the file anew on each call, so it returns what has been written so far, or an empty
    // string when there is no file yet.
    std::string log() const {
        std::ifstream in(m_strDir + "/syncthing.log");
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    void start() {
        const std::string home = "--home=" + m_strDir + "/home";
        const std::string logFile = m_strDir + "/syncthing.log";
        std::vector<std::string> args = {
            "syncthing",           "serve",        home,          "--no-browser",
            "--no-default-folder", "--no-upgrade", "--no-restart"};
        // The child inherits the test's environment plus this entry, which makes the server accept
        // the key the requests carry.
        std::vector<std::string> env = {"STGUIAPIKEY=" + kApiKey};
        for (char** entry = environ; *entry != nullptr; ++entry) env.emplace_back(*entry);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The actions run in the order they were added: standard output goes to the log first,
        // then standard error is made a copy of it. The other way round, standard error would stay
        // on the test's own output.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        // posix_spawnp returns the error number itself. The two pointer arrays are temporaries
        // that last until the call is over, while args and env own the texts.
        const int result = ::posix_spawnp(&m_pid, "syncthing", &actions, nullptr,
                                          pointers(args).data(), pointers(env).data());
        posix_spawn_file_actions_destroy(&actions);
        if (result != 0) {
            // After a failed spawn the pid is unspecified, so it goes back to the value that
            // stop() ignores.
            m_pid = -1;
            throw std::runtime_error("cannot start syncthing: " + std::to_string(result));
        }
    }

    // SIGTERM, and SIGKILL when it has not ended within ten seconds.
    void stop() {
        // kill() takes 0 and negative numbers as process groups or as every process it may signal,
        // so they must not get past this line.
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        const auto deadline = Clock::now() + 10s;
        // With WNOHANG the result is 0 while the child runs. Its pid once it has been collected,
        // or -1 on an error, ends the loop.
        while (::waitpid(m_pid, nullptr, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
        // The system may give the number to another process once the child is collected; a second
        // stop() must not signal that one.
        m_pid = -1;
    }

    // The pointers lead into the strings of texts, which must outlive the result and stay
    // unchanged meanwhile. The closing null marks the end of the list for posix_spawnp.
    static std::vector<char*> pointers(std::vector<std::string>& texts) {
        std::vector<char*> result;
        for (std::string& text : texts) result.push_back(text.data());
        result.push_back(nullptr);
        return result;
    }

    std::string m_strDir;
    std::string m_strOwnId;
    std::string m_strPeerId;
    pid_t m_pid = -1;
};

// GoogleTest builds a new fixture object for each test, so each starts with its own Syncthing,
// fresh keys and an untouched configuration.
class SyncthingRestTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A device id is 56 characters in eight groups of seven, joined by seven hyphens: 56 + 7 =
        // 63. A failed assertion in SetUp() keeps the test body from running.
        ASSERT_EQ(m_node.ownId().size(), 63u) << "no device id from syncthing";
        ASSERT_EQ(m_node.peerId().size(), 63u) << "no device id from syncthing";
        ASSERT_TRUE(waitUntilAnswering()) << m_node.log();
    }

    void TearDown() override {
        // The log has to be printed here, because m_node deletes it when the fixture is destroyed.
        if (HasFailure()) std::cerr << "syncthing log:\n" << m_node.log() << "\n";
    }

    // Tries again after a refused connection and after any status but 200, for up to 30 seconds.
    // Exceptions other than CRestTransportError end the wait and fail the test.
    bool waitUntilAnswering() {
        const auto deadline = Clock::now() + 30s;
        while (Clock::now() < deadline) {
            try {
                if (m_client.getEvents(kApiKey, "", 0, 0)->getStatusCode() == 200) return true;
            } catch (const CRestTransportError&) {
                // not listening yet
            }
            std::this_thread::sleep_for(kPollPause);
        }
        return false;
    }

    std::string devicesText(const std::vector<std::string>& ids) const {
        std::vector<CDeviceDTO> devices(ids.size());
        for (std::size_t i = 0; i < ids.size(); ++i) devices[i].deviceID = ids[i];
        return m_mapper.writeToString(devices);
    }

    std::string folderText(const std::string& id, const std::string& path,
                           const std::vector<std::string>& deviceIds) const {
        CFolderDTO folder;
        folder.id = id;
        folder.path = path;
        for (const std::string& deviceId : deviceIds) {
            CFolderDeivceDTO device;
            device.deviceId = deviceId;
            // devices is used without being set first, so this relies on a new CFolderDTO already
            // holding a list.
            folder.devices->push_back(device);
        }
        return m_mapper.writeToString(std::vector<CFolderDTO>{folder});
    }

    // Reads through curl rather than m_client, so a mistake in the client cannot confirm itself. A
    // function that returns a value cannot use ASSERT_EQ, hence EXPECT_EQ and the empty set for an
    // answer that is no array.
    std::set<std::string> configuredDeviceIds() {
        const HttpAnswer answer = curl("GET", "/rest/config/devices");
        EXPECT_EQ(answer.status, 200) << answer.body;
        rapidjson::Document devices;
        devices.Parse(answer.body.c_str());
        if (!devices.IsArray()) return {};
        return stringsOf(devices, "deviceID");
    }

    // Declared first, so Syncthing is started before the client is made and stopped after the
    // client is gone.
    SyncthingNode m_node;
    CSynctingRestOp m_client{"127.0.0.1", 8384, 10s};
    CJsonObjectMapper m_mapper;
};

TEST_F(SyncthingRestTest, PushedDevicesAndFoldersAreInTheConfiguration) {
    const std::string sharedDir = m_node.dir() + "/shared";
    fs::create_directories(sharedDir);

    EXPECT_EQ(m_client.putDevices(kApiKey, devicesText({m_node.ownId(), m_node.peerId()}))
                  ->getStatusCode(),
              200);
    const std::set<std::string> devices = configuredDeviceIds();
    EXPECT_EQ(devices.count(m_node.ownId()), 1u);
    EXPECT_EQ(devices.count(m_node.peerId()), 1u);

    // Only the peer is named as a device of the folder; the node's own id is expected in the
    // result all the same.
    EXPECT_EQ(m_client.putFolders(kApiKey, folderText("vantrel-it", sharedDir, {m_node.peerId()}))
                  ->getStatusCode(),
              200);
    const HttpAnswer answer = curl("GET", "/rest/config/folders");
    ASSERT_EQ(answer.status, 200) << answer.body;
    rapidjson::Document folders;
    folders.Parse(answer.body.c_str());
    ASSERT_TRUE(folders.IsArray()) << answer.body;
    const auto folder = std::find_if(folders.Begin(), folders.End(), [](const rapidjson::Value& f) {
        return std::string(f["id"].GetString()) == "vantrel-it";
    });
    // Must be fatal: the lines below dereference the iterator.
    ASSERT_NE(folder, folders.End()) << answer.body;
    EXPECT_EQ(std::string((*folder)["path"].GetString()), sharedDir);
    // Syncthing shares every folder with its own device by itself.
    EXPECT_EQ(stringsOf((*folder)["devices"], "deviceID"),
              (std::set<std::string>{m_node.ownId(), m_node.peerId()}));
}

TEST_F(SyncthingRestTest, DeletedDeviceIsGoneAndTheOthersStay) {
    ASSERT_EQ(m_client.putDevices(kApiKey, devicesText({m_node.ownId(), m_node.peerId()}))
                  ->getStatusCode(),
              200);
    // Shows that the device was there; otherwise its absence after the delete would prove nothing.
    ASSERT_EQ(configuredDeviceIds().count(m_node.peerId()), 1u);

    EXPECT_EQ(m_client.deleteDevice(kApiKey, m_node.peerId())->getStatusCode(), 200);
    const std::set<std::string> devices = configuredDeviceIds();
    EXPECT_EQ(devices.count(m_node.peerId()), 0u);
    EXPECT_EQ(devices.count(m_node.ownId()), 1u);
}

TEST_F(SyncthingRestTest, MalformedDeviceIdIsAnsweredWith400) {
    EXPECT_EQ(m_client.putDevices(kApiKey, devicesText({"not-a-device"}))->getStatusCode(), 400);
    EXPECT_EQ(m_client.deleteDevice(kApiKey, "not-a-device")->getStatusCode(), 400);
    // The refused requests must have changed nothing: a fresh home lists just its own device.
    EXPECT_EQ(configuredDeviceIds(), std::set<std::string>{m_node.ownId()});
}

TEST_F(SyncthingRestTest, LocalIndexUpdatedEventsReadIntoEvents) {
    using EventList = std::vector<LocalIndexUpdatedEvent>;
    // The filtered stream collects from the first request that names the filter on.
    const auto first = m_client.getEvents(kApiKey, "LocalIndexUpdated", 0, 0);
    ASSERT_EQ(first->getStatusCode(), 200);
    EXPECT_NO_THROW(m_mapper.readFromString<EventList>(first->readBodyToString()));

    const std::string sharedDir = m_node.dir() + "/shared";
    const std::string conflictFile = "report.sync-conflict-20240501-100000-MFZWI3D.txt";
    fs::create_directories(sharedDir);
    // The file is in place before the folder is configured, so a scan can find it as soon as the
    // folder runs. The temporary stream closes at the end of this statement, which writes the text
    // out.
    std::ofstream(sharedDir + "/" + conflictFile) << "two sides";
    ASSERT_EQ(m_client.putDevices(kApiKey, devicesText({m_node.ownId()}))->getStatusCode(), 200);
    ASSERT_EQ(
        m_client.putFolders(kApiKey, folderText("vantrel-it", sharedDir, {}))->getStatusCode(),
        200);

    // Id of the last event seen. After events 4 and 5 the next request passes 5 and gets only
    // later ones.
    int32_t since = 0;
    std::optional<LocalIndexUpdatedEvent> found;
    const auto deadline = Clock::now() + 30s;
    while (!found && Clock::now() < deadline) {
        curl("POST", "/rest/db/scan?folder=vantrel-it");  // refused until the folder runs
        const auto answer = m_client.getEvents(kApiKey, "LocalIndexUpdated", 0, since);
        ASSERT_EQ(answer->getStatusCode(), 200);
        for (const LocalIndexUpdatedEvent& event :
             m_mapper.readFromString<EventList>(answer->readBodyToString())) {
            // Fatal, because the next line dereferences the id.
            ASSERT_TRUE(event.id.has_value());
            since = *event.id;
            // Either branch yields a temporary, which the reference keeps alive for the rest of
            // the loop body. An event without data counts as one without file names.
            const DtoStringList& names = event.data ? event.data->filenames : std::nullopt;
            // The loop goes on after a match, so a later match in the same answer replaces this
            // one.
            if (names && std::count(names->begin(), names->end(), conflictFile) > 0) found = event;
        }
        if (!found) std::this_thread::sleep_for(kPollPause);
    }
    ASSERT_TRUE(found.has_value()) << "no LocalIndexUpdated event for " << conflictFile;
    EXPECT_EQ(found->type, "LocalIndexUpdated");
    // A match requires file names and thus data, so data needs no check of its own here.
    EXPECT_EQ(found->data->folder, "vantrel-it");
    EXPECT_TRUE(found->time.has_value());
    EXPECT_TRUE(found->globalID.has_value());
}

}  // namespace
