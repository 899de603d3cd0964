// vantrel-keep FOLDER PATH: Syncthing's versioning command. Syncthing runs it for
// each file of FOLDER that a peer's change deletes or replaces, before the change; it
// moves the file into FOLDER/.stversions as a version of its own (KeepFile.h). Exit
// status 0 when the file is kept (or was not there), 1 with the reason on standard
// error, which Syncthing logs; the file is then left where it is and Syncthing tries
// the change again later.
#include "kept/KeepFile.h"

#include <chrono>
#include <iostream>
#include <string>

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
    return 0;
}
