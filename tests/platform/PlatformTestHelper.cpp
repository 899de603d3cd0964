// The other process of the platform tests, started by them:
//   platform_test_helper ROOT bus-echo APPID IN_CHANNEL OUT_CHANNEL
//     subscribes to (APPID, IN_CHANNEL), prints "ready", waits up to 10 s for one
//     message and publishes its bytes unchanged to (APPID, OUT_CHANNEL); exit 0
//     when it did.
//   platform_test_helper ROOT instance KEY
//     prints "running" when another process holds KEY, else "acquired" and keeps it
//     until killed.
//   platform_test_helper ROOT instance-wait KEY
//     prints "waiting", blocks until KEY is free, prints "acquired" and keeps it.
#include "platform/FileUtil.h"
#include "platform/Logging.h"
#include "platform/MsgBus.h"
#include "platform/SingleProcInstance.h"
#include "settings/ServiceSettings.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const int kEchoWaitMs = 10000;

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

int busEcho(int appId, int inChannel, int outChannel) {
    vantrel::SServiceSettings settings;
    std::string error;
    if (!vantrel::loadServiceSettings(settings, error) ||
        !qor_net::initMsgBus("platform_test_helper", "platform_test_helper", true,
                             vantrel::busServer(settings))) {
        return 1;
    }
    qor_net::CMbCommunicator comm("echo", nullptr);
    if (!comm.addSub(appId, inChannel)) return 1;
    say("ready");
    qor_net::CMbMessage msg;
    if (!comm.recvMsg(msg, kEchoWaitMs)) return 1;
    msg.setSubject(appId, outChannel);
    const bool sent = comm.sendMsgToDomain(msg, -1);
    return qor_net::releaseMsgBus() && sent ? 0 : 1;
}

int holdInstance(const std::string& key, bool wait) {
    if (wait) say("waiting");
    if (qor_public::CSingleProcInstance::hasInstanceRunning(key, wait)) {
        say("running");
        return 0;
    }
    say("acquired");
    for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    qor_public::CFileUtil::setCurModuleDir(std::string(argv[1]) + "/app/bin");
    qor_public::StartLogSystem("platform_test_helper", "platform_test_helper");
    const std::string mode = argv[2];
    if (mode == "bus-echo" && argc == 6) {
        return busEcho(std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
    }
    if (mode == "instance") return holdInstance(argv[3], false);
    if (mode == "instance-wait") return holdInstance(argv[3], true);
    return 2;
}
