// Reading a folder's .stversions, versions named with their time and files kept before
// versions were, and cleaning out what is older than the days kept.
#include "kept/KeptVersions.h"

#include "kept/KeptName.h"
#include "tests/testutils/TempRoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testutils::TempRoot;

const std::int64_t kDayMs = 86400000;

// Milliseconds since the Unix epoch, the scale of keptAtMs.
std::int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Writes .stversions directly instead of going through keepFile, so a test can give a version any
// age. The time in a version's name and its modification time are set apart from each other, which
// lets a test see which of the two the code goes by.
class KeptScene {
public:
    std::string folder() const { return m_root.path() + "/folder"; }
    // A version of `path` kept at `keptAtMs`, its own modification time `modifiedAgoMs` ago.
    void keep(const std::string& path, std::int64_t keptAtMs, std::int64_t modifiedAgoMs = 0,
              const std::string& content = "v") const {
        const fs::path p(path);
        // Only the last part of the path gets the tag: dir/a.txt becomes dir/a~<time>.txt, still
        // inside dir.
        write((p.parent_path() / keptFileName(p.filename().string(), keptAtMs)).string(), content,
              modifiedAgoMs);
    }
    // A file kept before versions carried their time: its modification time tells when.
    void keepUntimed(const std::string& path, std::int64_t keptAgoMs) const {
        write(path, "old", keptAgoMs);
    }
    std::vector<SKeptVersion> scan() const {
        std::vector<SKeptVersion> versions;
        std::string error;
        EXPECT_TRUE(scanKeptVersions(folder(), versions, error)) << error;
        return versions;
    }
    std::vector<std::string> keptAs() const {
        std::vector<std::string> names;
        for (const SKeptVersion& v : scan()) names.push_back(v.keptAs);
        return names;
    }
    std::string keptDir() const { return folder() + "/.stversions"; }

private:
    void write(const std::string& path, const std::string& content, std::int64_t agoMs) const {
        m_root.writeFile("folder/.stversions/" + path, content);
        // Has to follow the write, which sets the time to now. Counting back from the file clock's
        // own now avoids converting between it and the system clock.
        fs::last_write_time(keptDir() + "/" + path,
                            fs::file_time_type::clock::now() - std::chrono::milliseconds(agoMs));
    }
    TempRoot m_root;
};

// The ages of 3, 1 and 2 seconds put b.txt between the two versions of dir/a.txt, so neither the
// order of paths nor the order of writing gives the expected list.
TEST(ScanKeptVersions, ListsEveryVersionNewestFirstWithItsPathAndTime) {
    const KeptScene scene;
    const std::int64_t now = nowMs();
    scene.keep("dir/a.txt", now - 3000, 0, "three");
    scene.keep("dir/a.txt", now - 1000, 0, "one!");
    scene.keepUntimed("b.txt", 2000);
    const std::vector<SKeptVersion> versions = scene.scan();
    ASSERT_EQ(versions.size(), 3u);
    EXPECT_EQ(versions[0].path, "dir/a.txt");
    EXPECT_EQ(versions[0].keptAtMs, now - 1000);
    // "one!" has 4 bytes and "three" has 5, so the sizes show which version is which.
    EXPECT_EQ(versions[0].size, 4);
    EXPECT_EQ(versions[1].path, "b.txt");
    EXPECT_EQ(versions[1].keptAs, "b.txt");
    // The file's time was counted back from a slightly later now than this one, so it can only be
    // near; a second's tolerance still keeps it apart from an unrelated time.
    EXPECT_NEAR(static_cast<double>(versions[1].keptAtMs), static_cast<double>(now - 2000), 1000);
    EXPECT_EQ(versions[2].path, "dir/a.txt");
    EXPECT_EQ(versions[2].keptAtMs, now - 3000);
    EXPECT_EQ(versions[2].size, 5);
}

// Nothing was written, so the folder itself is missing as well; the scan must still succeed.
TEST(ScanKeptVersions, NoKeptDirectoryIsNothingKept) {
    const KeptScene scene;
    EXPECT_TRUE(scene.scan().empty());
}

TEST(ScanKeptVersions, SymlinksAreNoVersions) {
    const KeptScene scene;
    scene.keep("a.txt", nowMs());
    fs::create_symlink("/etc/passwd", scene.keptDir() + "/passwd");
    // If the scan followed this link, the files below /etc would be listed as versions.
    fs::create_directory_symlink("/etc", scene.keptDir() + "/etc");
    EXPECT_EQ(scene.scan().size(), 1u);
}

// A version goes by the time it was kept, not by how old its content is.
TEST(RemoveKeptBefore, GoesByTheTimeKept) {
    const KeptScene scene;
    const std::int64_t now = nowMs();
    // Modified just now but kept 31 days ago, so it must go, the reverse of the version kept
    // yesterday below.
    scene.keep("old/gone.txt", now - 31 * kDayMs);
    scene.keep("a.txt", now - 31 * kDayMs);
    scene.keep("a.txt", now - kDayMs, 90 * kDayMs);  // content of long ago, kept yesterday
    scene.keepUntimed("untimed-old.txt", 31 * kDayMs);
    scene.keepUntimed("untimed-new.txt", 2 * kDayMs);
    int removed = 0;
    std::string error;
    ASSERT_TRUE(removeKeptBefore(scene.folder(), now - 30 * kDayMs, removed, error)) << error;
    // With the limit 30 days back, old/gone.txt, the older a.txt and untimed-old.txt go. The
    // versions of one and two days stay, listed newest first.
    EXPECT_EQ(removed, 3);
    EXPECT_EQ(scene.keptAs(), (std::vector<std::string>{keptFileName("a.txt", now - kDayMs),
                                                        "untimed-new.txt"}));
    EXPECT_FALSE(fs::exists(scene.keptDir() + "/old")) << "the directory left empty goes";
    EXPECT_TRUE(fs::is_directory(scene.keptDir()));
}

// dir/sub loses its only file and goes, while dir stays because new.txt is still in it: clearing
// empty directories must stop at the first one in use.
TEST(RemoveKeptBefore, KeepsDirectoriesThatStillHoldVersions) {
    const KeptScene scene;
    const std::int64_t now = nowMs();
    scene.keep("dir/sub/old.txt", now - 31 * kDayMs);
    scene.keep("dir/new.txt", now);
    int removed = 0;
    std::string error;
    ASSERT_TRUE(removeKeptBefore(scene.folder(), now - 30 * kDayMs, removed, error)) << error;
    EXPECT_EQ(removed, 1);
    EXPECT_FALSE(fs::exists(scene.keptDir() + "/dir/sub"));
    EXPECT_EQ(scene.scan().size(), 1u);
}

}  // namespace
