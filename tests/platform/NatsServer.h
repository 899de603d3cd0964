// A nats-server of the test's own on 127.0.0.1, running while the object lives.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"

namespace platformtests {

// A TCP port on 127.0.0.1 that nothing listens on right now.
int freeLoopbackPort();

class NatsServer {
public:
    // Starts the nats-server found at build time on `port` with `extraArgs` (credentials), logging
    // to `logFile`; returns once it accepts connections, throws when it does not.
    NatsServer(int port, const std::string& logFile, const std::vector<std::string>& extraArgs);

private:
    std::unique_ptr<ChildProcess> m_process;
};

}  // namespace platformtests
