/*
 * Tests the search for the process that holds a flock on a file: first the parser alone, on
 * written-out /proc/locks text, then the whole lookup on a real file that this process locks and
 * releases. Having no holder is a normal answer, an empty optional with a successful return.
 */
#include "status/InstanceLockProbe.h"

#include "tests/testutils/TempRoot.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <sstream>

namespace {

struct SLocksCase {
    const char* name;
    const char* locks;
    std::optional<int64_t> holder;
};

// The file looked for is device fe:01, inode 4242.
const SLocksCase kLocksCases[] = {
    {"Holder", "1: FLOCK  ADVISORY  WRITE 812 fe:01:4242 0 EOF\n", 812},
    {"AmongOthers",
     "1: POSIX  ADVISORY  WRITE 7 fe:01:99 0 EOF\n"
     "2: FLOCK  ADVISORY  WRITE 812 fe:01:4242 0 EOF\n"
     "3: OFDLCK ADVISORY  READ  -1 00:05:12 0 EOF\n",
     812},
    {"WaiterOnly", "1: -> FLOCK  ADVISORY  WRITE 900 fe:01:4242 0 EOF\n", std::nullopt},
    {"PosixLockIsNotTheInstanceLock", "1: POSIX  ADVISORY  WRITE 812 fe:01:4242 0 EOF\n",
     std::nullopt},
    {"SameInodeOtherDevice", "1: FLOCK  ADVISORY  WRITE 812 fe:02:4242 0 EOF\n", std::nullopt},
    {"OtherInode", "1: FLOCK  ADVISORY  WRITE 812 fe:01:42420 0 EOF\n", std::nullopt},
    {"Empty", "", std::nullopt},
};

TEST(InstanceLockProbeTest, FindsTheHolderInProcLocksText) {
    for (const SLocksCase& c : kLocksCases) {
        std::istringstream locks(c.locks);
        // The text gives the device in hexadecimal and the inode in decimal, hence 0xfe and 0x01
        // beside a plain 4242. The line with inode 42420 would match a comparison by prefix.
        EXPECT_EQ(findFlockHolder(locks, makedev(0xfe, 0x01), 4242), c.holder) << c.name;
    }
}

TEST(InstanceLockProbeTest, SeesALockThatThisProcessHolds) {
    testutils::TempRoot root;
    const std::string path = root.dataDir() + "/vantrel.lock";
    root.writeFile("data/vantrel.lock", "");
    std::optional<int64_t> holder;
    std::string error;

    ASSERT_TRUE(findFlockHolderOf(path, holder, error)) << error;
    EXPECT_FALSE(holder);

    // The lock belongs to this open file, so closing its one descriptor releases it without an
    // unlock call.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ASSERT_TRUE(findFlockHolderOf(path, holder, error)) << error;
    EXPECT_EQ(holder, ::getpid());

    ::close(fd);
    ASSERT_TRUE(findFlockHolderOf(path, holder, error)) << error;
    EXPECT_FALSE(holder) << "released with its holder";
}

TEST(InstanceLockProbeTest, NoLockFileMeansNoHolder) {
    // Starts with a value to show that the lookup clears an old holder.
    std::optional<int64_t> holder = 1;
    std::string error;
    EXPECT_TRUE(findFlockHolderOf("/nonexistent/vantrel.lock", holder, error));
    EXPECT_FALSE(holder);
}

}  // namespace
