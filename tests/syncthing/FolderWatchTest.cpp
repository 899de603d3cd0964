// The kernel's watch over a real directory: what a change reports, and what it leaves
// to Syncthing (its own files and pulls, what .stignore ignores, a file still written).
#include "syncthing/folders/FolderWatch.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = CFolderWatch::Clock;
using Paths = std::vector<std::string>;

class FolderWatchTest : public ::testing::Test {
protected:
    FolderWatchTest() {
        char pattern[] = "/tmp/vantrel-watch-XXXXXX";
        m_root = ::mkdtemp(pattern);
        mkdir(".stversions");
        mkdir(".stfolder");
        mkdir("sub");
        write(".stignore", "(?d)*.log\n/cache\n// a comment\n\n");
        mkdir("cache");
        m_watch = std::make_unique<CFolderWatch>(std::map<std::string, std::string>{{"docs", m_root}});
    }
    ~FolderWatchTest() override {
        m_watch.reset();
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }

    std::string at(const std::string& path) const { return m_root + "/" + path; }
    void mkdir(const std::string& path) const { ::mkdir(at(path).c_str(), 0755); }
    void write(const std::string& path, const std::string& text = "x") const {
        std::ofstream(at(path)) << text;
    }
    // What the events waiting now ask to scan.
    Paths reported() {
        CScanBatch batch;
        const Clock::time_point now = Clock::now();
        m_watch->readEvents(batch, now);
        const auto requests = batch.takeDue(now + std::chrono::seconds(1));
        return requests.empty() ? Paths{} : requests.front().paths;
    }

    std::string m_root;
    std::unique_ptr<CFolderWatch> m_watch;
};

TEST_F(FolderWatchTest, AFileIsReportedOnceItsWriterClosesIt) {
    ASSERT_GE(m_watch->fd(), 0);
    const int fd = ::open(at("a.txt").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "half", 4), 4);
    EXPECT_EQ(reported(), Paths{}) << "still written";
    ::close(fd);
    EXPECT_EQ(reported(), Paths{"a.txt"});
}

TEST_F(FolderWatchTest, DeletionsRenamesAndAttributesAreReported) {
    write("sub/b.txt");
    write("c.txt");
    reported();
    std::remove(at("sub/b.txt").c_str());
    std::rename(at("c.txt").c_str(), at("sub/d.txt").c_str());
    ::chmod(at("sub/d.txt").c_str(), 0600);
    EXPECT_EQ(reported(), (Paths{"c.txt", "sub/b.txt", "sub/d.txt"}));
    ASSERT_EQ(0, ::symlink("d.txt", at("sub/link").c_str()));
    EXPECT_EQ(reported(), Paths{"sub/link"});
}

TEST_F(FolderWatchTest, SyncthingsOwnFilesItsPullsAndIgnoredNamesAreLeftOut) {
    write("pulled.txt", "the version replaced");
    reported();
    // A pull that replaces a file: the old one kept as a version, the new one renamed
    // into place, then its modification time set.
    std::rename(at("pulled.txt").c_str(), at(".stversions/pulled~20270103-120000-000.txt").c_str());
    write(".syncthing.pulled.txt.tmp");
    std::rename(at(".syncthing.pulled.txt.tmp").c_str(), at("pulled.txt").c_str());
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, at("pulled.txt").c_str(), nullptr, 0));
    write(".stversions/kept.txt");
    write(".stfolder/marker");
    write(".stignore", "(?d)*.log\n/cache\n");
    write("x.log");
    write("sub/y.log");
    write("cache/z.txt");
    ::chmod(at("sub").c_str(), 0700);  // as Syncthing does to every directory it pulls into
    EXPECT_EQ(reported(), Paths{});
    write("ok.txt");
    ::chmod(at("pulled.txt").c_str(), 0600);  // no longer Syncthing's
    EXPECT_EQ(reported(), (Paths{"ok.txt", "pulled.txt"}));
}

// A file moved into .stversions is a version kept of what a peer deleted (by Syncthing
// or vantrel-keep, into directories made as they go): no change to scan. One moved out
// of the folder anywhere else is gone from it.
TEST_F(FolderWatchTest, AFileMovedAwayIsReportedUnlessItIsKeptAsAVersion) {
    const std::string elsewhere = m_root + "-elsewhere";
    ::mkdir(elsewhere.c_str(), 0755);
    for (const char* name : {"sub/a.txt", "sub/b.txt", "sub/c.txt", "d.txt"}) write(name);
    reported();
    struct SMove {
        std::string from, to;
        Paths reported;
    };
    const SMove moves[] = {
        {"sub/a.txt", ".stversions/sub/a~20270103-120000-000.txt", {}},
        {"sub/b.txt", ".stversions/sub/deeper/b~20270103-120000-000.txt", {}},
        {"sub/c.txt", elsewhere + "/c.txt", {"sub/c.txt"}},
        {"d.txt", ".stversions/d~20270103-120000-000.txt", {}},
    };
    for (const SMove& move : moves) {
        const std::string to = move.to[0] == '/' ? move.to : at(move.to);
        std::filesystem::create_directories(std::filesystem::path(to).parent_path());
        reported();  // a new directory of .stversions is watched as it comes
        ASSERT_EQ(0, std::rename(at(move.from).c_str(), to.c_str())) << move.from;
        EXPECT_EQ(reported(), move.reported) << move.from << " to " << move.to;
    }
    std::error_code ignored;
    std::filesystem::remove_all(elsewhere, ignored);
}

// A new directory is reported whole, and watched: a file written in it later is
// reported by itself. So is a directory moved in, and not one moved away.
TEST_F(FolderWatchTest, NewAndMovedDirectoriesAreWatched) {
    mkdir("new");
    write("new/f.txt");
    EXPECT_EQ(reported(), Paths{"new"});
    write("new/g.txt");
    EXPECT_EQ(reported(), Paths{"new/g.txt"});

    std::rename(at("new").c_str(), at("sub/moved").c_str());
    EXPECT_EQ(reported(), (Paths{"new", "sub/moved"}));
    write("sub/moved/h.txt");
    EXPECT_EQ(reported(), Paths{"sub/moved/h.txt"});
    EXPECT_EQ(m_watch->watchedFolders(), std::set<std::string>{"docs"});
}

}  // namespace
