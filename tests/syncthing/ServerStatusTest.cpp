// What Syncthing's system status tells of its server: a restart, a new listener port.
#include "syncthing/process/ServerStatus.h"

#include "rest/SyncthingStatusDto.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Feeds one CServerStatus three status answers in a row and checks what each update() reports
// against the answer before it. The order of the calls matters, since the object carries the start
// time and port over to the next one. The helper writes the port only into lanAddresses and leaves
// the listener's key at 22000, so the 22001 expected at the end can come only from the LAN
// address.
CSystemStatusDTO status(const std::string& startTime, int port) {
    CSystemStatusDTO s;
    s.startTime = startTime;
    CListenerStatusDTO listener;
    listener.lanAddresses = std::vector<std::string>{"tcp://0.0.0.0:" + std::to_string(port)};
    s.connectionServiceStatus =
        std::map<std::string, CListenerStatusDTO>{{"tcp://0.0.0.0:22000", listener}};
    return s;
}

TEST(ServerStatusTest, AnotherStartTimeIsARestartAndAnotherPortAChange) {
    CServerStatus server;
    CServerStatus::SChange first = server.update(status("2026-12-17T10:00:00Z", 22000));
    // With no earlier answer to compare, the start time and port count as changed but not as a
    // restart.
    EXPECT_FALSE(first.restarted);
    EXPECT_TRUE(first.startChanged);
    EXPECT_TRUE(first.portChanged);
    EXPECT_EQ(server.listenPort(), 22000);

    CServerStatus::SChange same = server.update(status("2026-12-17T10:00:00Z", 22000));
    EXPECT_FALSE(same.restarted || same.startChanged || same.portChanged);

    CServerStatus::SChange restarted = server.update(status("2026-12-17T11:00:00Z", 22001));
    EXPECT_TRUE(restarted.restarted);
    EXPECT_TRUE(restarted.startChanged);
    EXPECT_TRUE(restarted.portChanged);
    EXPECT_EQ(server.listenPort(), 22001);
}

}  // namespace
