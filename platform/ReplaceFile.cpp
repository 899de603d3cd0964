/*
 * Replaces a file through a ".new" sibling, which shares its directory so that the rename stays
 * within one file system.
 */
#include "platform/ReplaceFile.h"

#include "platform/Logging.h"

#include <cstdio>
#include <fstream>

bool replaceFile(const std::string& path, const std::string& content) {
    const std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << content;
        // A failed open or write also shows here, because stream errors persist.
        if (!out.flush()) {
            QLOG_ERROR("cannot write %s", temporary.c_str());
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        QLOG_ERROR("cannot replace %s", path.c_str());
        return false;
    }
    return true;
}
