// The sysinfo.xml reader on arbitrary files, through the real file in a throw-away
// install root. Besides not crashing or hanging, its answers must hold together: each
// call reads the file again, so they describe the same node.
#include "FuzzSupport.h"
#include "platform/FileUtil.h"
#include "platform/SysInfo.h"

#include <QByteArray>
#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using fuzz_support::check;

namespace {

// Set once by LLVMFuzzerInitialize(), before the first input is written.
fs::path g_root;

void removeRoot() {
    // The error_code form does not throw on a failed removal; an exception leaving an exit handler
    // would terminate the process.
    std::error_code ignored;
    fs::remove_all(g_root, ignored);
}

void writeSysInfo(const uint8_t* data, std::size_t size) {
    // Truncation keeps the tail of a longer earlier input out of this one. The stream closes on
    // return, so the reader finds the whole text on disk.
    std::ofstream file(g_root / "cfg/platform/sysinfo.xml", std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void checkNode(CSysInfoInterface& sysInfo) {
    SNodeInfo node;
    // Refusing arbitrary text is a valid outcome; only answers that were given are checked.
    if (sysInfo.getLocalNodeInfo(node) != 0) return;
    check(!node.name.empty(), "a node is answered with its name");
    SAppRunInfo run;
    if (sysInfo.getAppRunInfo("BASE", run) != 0) return;
    check(run.nodeName == node.name, "the service record names the node");
}

void checkApplications(CSysInfoInterface& sysInfo) {
    std::vector<qor_public::SAppDeploy> apps;
    if (sysInfo.getLocalDeployInfo(apps) != 0) return;
    for (const qor_public::SAppDeploy& app : apps) {
        std::map<int, std::vector<qor_public::SProcessInfo>> processes;
        if (sysInfo.getAppProcessList(app.appId, processes) != 0) continue;
        // An empty map fails here too, so an application without processes needs an empty list
        // under its id. The operator[] below therefore finds an existing key.
        check(processes.size() == 1 && processes.count(app.appId) == 1,
              "the processes come under the application's id only");
        for (const qor_public::SProcessInfo& process : processes[app.appId]) {
            check(!process.procName.empty(), "every process has a name");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::discardLogRecords();
    std::string pattern = (fs::temp_directory_path() / "vantrel-fuzz-XXXXXX").string();
    // mkdtemp replaces the XXXXXX inside the string's own buffer, so g_root can be taken only
    // after this call.
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    g_root = pattern;
    fs::create_directories(g_root / "app/bin");
    fs::create_directories(g_root / "cfg/platform");
    // Has to precede the first input, so that the reader looks in the throw-away tree.
    qor_public::CFileUtil::setCurModuleDir((g_root / "app/bin").string());
    // Runs at a normal exit; abort() skips exit handlers, so the root of a run stopped by check()
    // stays on disk.
    std::atexit(removeRoot);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    writeSysInfo(data, size);
    boost::shared_ptr<CSysInfoInterface> sysInfo;
    check(createSysInfoInstance(sysInfo) && sysInfo, "the reader is created");
    checkNode(*sysInfo);
    checkApplications(*sysInfo);
    fuzz_support::checkDomDepthBound(
        QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)));
    return 0;
}
