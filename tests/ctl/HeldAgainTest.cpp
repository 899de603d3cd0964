// vantrel-ctl deleted leaves out a kept file whose path holds the same file again.
#include "ctl/KeptFiles.h"
#include "tests/testutils/TempRoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

TEST(DropHeldAgain, LeavesOutTheRestoredAndKeepsTheMissingAndTheChanged) {
    testutils::TempRoot root;
    const fs::path folder = root.path() + "/docs";
    // Shared by each kept copy and the file at its path, so a pair differs in time only where a
    // case asks for it.
    const auto modified = fs::file_time_type::clock::now() - std::chrono::hours(2);
    const auto file = [&](const std::string& path, const std::string& content,
                          bool changedNow = false) {
        fs::create_directories((folder / path).parent_path());
        std::ofstream(folder / path) << content;
        // Set after the write, which would otherwise reset the time; the temporary stream has
        // closed by the end of its own statement.
        if (!changedNow) fs::last_write_time(folder / path, modified);
    };
    file(".stversions/d/back.txt", "same");
    file("d/back.txt", "same");
    file(".stversions/gone.txt", "gone");
    file(".stversions/changed.txt", "old");
    file("changed.txt", "new", true);  // the same size, written since
    file(".stversions/d/v~20240501-100000-000.txt", "version");  // named with its time
    file("d/v.txt", "version");
    CKeptFilesDTO kept;
    kept.folder = "docs";
    // Sizes equal the lengths of the contents written above. The last entry's kept name differs
    // from its path, so its copy is found under .stversions only by that name.
    kept.files = {{"d/back.txt", "", 3, 4, std::nullopt, "d/back.txt"},
                  {"gone.txt", "", 2, 4, std::nullopt, "gone.txt"},
                  {"changed.txt", "", 1, 3, std::nullopt, "changed.txt"},
                  {"d/v.txt", "", 0, 7, std::nullopt, "d/v~20240501-100000-000.txt"}};
    kept.count = 4;
    kept.bytes = 18;

    dropHeldAgain(folder.string(), kept);

    ASSERT_EQ(kept.files.size(), 2u);
    EXPECT_EQ(kept.files[0].path, "gone.txt");
    EXPECT_EQ(kept.files[1].path, "changed.txt");
    EXPECT_EQ(kept.count, 2);
    // Of 4 + 4 + 3 + 7 = 18 bytes, back.txt's 4 and v.txt's 7 go, leaving 4 + 3.
    EXPECT_EQ(kept.bytes, 7);
}

}  // namespace
