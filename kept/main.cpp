// vantrel-keep FOLDER PATH: Syncthing's versioning command. Syncthing runs it for
// each file of FOLDER that a peer's change deletes or replaces, before the change; it
// moves the file into FOLDER/.stversions as a version of its own (KeepFile.h). Exit
// status 0 when the file is kept (or was not there), 1 with the reason on standard
// error, which Syncthing logs; the file is then left where it is and Syncthing tries
// the change again later. Each file kept is added to the node's count of kept files
// (node/CounterFile.h), found from where this command lies (ROOT/app/bin); a count that
// cannot be added to is said on standard error and changes nothing else.
#include "kept/KeepFile.h"
#include "node/CounterFile.h"
#include "node/NodeLayout.h"

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>

namespace {

void countKept() {
    std::error_code failure;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", failure);
    std::string error = "where this command lies: " + failure.message();
    if (!failure) {
        const CNodeLayout node(CNodeLayout::dataDirOf(self.parent_path().string()));
        if (addToCounterFile(node.keptFilesCount(), 1, error)) return;
    }
    std::cerr << "vantrel-keep: the file is kept, but not counted: " << error << std::endl;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::cerr << "usage: vantrel-keep FOLDER PATH\n";
        return 2;
    }
    using namespace std::chrono;
    const auto nowMs = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    std::string keptAs;
    std::string error;
    if (!keepFile(argv[1], argv[2], nowMs, keptAs, error)) {
        std::cerr << "vantrel-keep: " << error << std::endl;
        return 1;
    }
    if (!keptAs.empty()) countKept();
    return 0;
}
