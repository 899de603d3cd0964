// A rolling file appender whose log file, and so every backup rolled from it, is
// readable by the owner and its group only, whatever the process's umask.
#pragma once

#include <log4cplus/fileappender.h>

#include <string>

namespace qor_public {

class CPrivateRollingFileAppender : public log4cplus::RollingFileAppender {
public:
    CPrivateRollingFileAppender(const std::string& file, long maxBytes, int backups);

protected:
    // Runs at every roll-over: the new file is made with the private mode before
    // the base class opens it.
    void open(std::ios_base::openmode mode) override;
};

}  // namespace qor_public
