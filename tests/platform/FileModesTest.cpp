// The service's own files and directories are closed to other users whatever the
// umask: the log and the alarm journal name files, and the umask is left alone
// because Syncthing inherits it.
#include "platform/AlmApi.h"
#include "platform/Logging.h"
#include "platform/ProcMng.h"

#include "tests/testutils/TempRoot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace {

struct SModeCase {
    const char* path;  // below the root
    unsigned mode;
};

TEST(FileModesTest, OwnFilesAndDirectoriesAreClosedToOthers) {
    testutils::TempRoot root;
    std::filesystem::remove_all(root.dataDir());  // so that the service makes every directory
    const mode_t oldUmask = ::umask(0);

    qor_public::StartLogSystem("BASE", "vantrel");
    QLOG_INFO("a record");
    qor_sys::SProcessInfoKey key;
    key.procName = "vantrel";
    auto manager = qor_sys::getProcMngInstance(key);
    ASSERT_TRUE(manager);
    manager->updateProcessInfo(true, true, false);
    {
        qor_service::CAlmApiForApp client(1, 0);
        ASSERT_TRUE(client.resumeThread());
        qor_idlfile::SAppAddAlm alarm;
        alarm.add_alm_info()->set_key_id_tag("node1_fileConflicts");
        ASSERT_TRUE(client.addAlarm(alarm));
        client.suspendThread(true);
    }
    qor_public::StopLogSystem();
    ::umask(oldUmask);

    const SModeCase cases[] = {
        {"data", 0750},
        {"data/log", 0750},
        {"data/log/vantrel.log", 0640},
        {"data/run", 0750},
        {"data/run/vantrel.status", 0640},
        {"data/alarm", 0750},
        {"data/alarm/alarms.jsonl", 0640},
    };
    for (const SModeCase& c : cases) {
        struct stat st {};
        ASSERT_EQ(0, ::stat((root.path() + "/" + c.path).c_str(), &st)) << c.path;
        EXPECT_EQ(c.mode, st.st_mode & 07777u)
            << c.path << " has mode " << std::oct << (st.st_mode & 07777u);
    }
}

}  // namespace
