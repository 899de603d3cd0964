// The local Syncthing server: its home, its start as a detached process with this
// node's API key, its device id, and its stop. The server outlives the service's
// process on purpose (a restart of the service does not interrupt synchronisation);
// one this object started and that ignores the shutdown request is ended by a signal.
#pragma once

#include "syncthing/process/StartConfig.h"
#include "syncthing/process/SyncthingHome.h"
#include "syncthing/process/SyncthingSupervisor.h"

#include <QString>
#include <QtGlobal>
#include <set>
#include <string>

class CSyncthingProcess {
public:
    // How long a run of the syncthing executable may take to start, and then to end.
    static constexpr int kChildWaitMs = 30000;
    // The stop at the service's exit must not wait on a server that accepts the
    // shutdown request and never answers.
    static constexpr int kStopOnExitWaitMs = 5000;

    CSyncthingProcess(QString homeDir, std::string apiKey, unsigned short restPort);

    // The syncthing executable: ROOT/app/bin/syncthing when present, else the one on PATH.
    static QString program();

    // Keeps the home of the earlier run or makes one, and writes `start` into its
    // configuration, with this home's device id and a GUI on the REST port that only
    // the API key gets into. False, logged, when there is no home to start from.
    bool prepareHome(const SStartConfig& start);
    // Moves the home aside after Syncthing could not start from it and prepares a new
    // one with the same start configuration.
    bool replaceHome(const std::string& why);
    bool start();
    // Done once the client tool has run to its end, whether or not a server was running,
    // and at once when the home has no configuration for the tool to find a server by.
    bool stop(int waitMs = kChildWaitMs);
    bool stopOrLog(int waitMs);
    // At the service's exit: the shutdown request, then a signal if need be.
    void stopOnExit();
    // Fails until the server has written its certificate.
    bool readDeviceId();
    // The server this object started is gone. It is known by its process, not by its
    // command line: that reads empty while the server executes (nice(1) becoming
    // Syncthing), which on a busy node can take longer than the first polls.
    bool ended() const;
    // The processes of this home that run: the monitor this object started, and any
    // other (the serving process the monitor starts, or one it left behind).
    CSyncthingSupervisor::SSeen seen() const;
    // Ends the monitor this object started, at once: it runs without a serving process.
    void endMonitor();
    // The disk of the home has less free space than Syncthing needs to start (1%).
    bool homeShortOfSpace() const;
    // The last line of Syncthing's own log: why it ended, mostly. Empty without one.
    std::string lastLogLine() const;

    const std::string& deviceId() const { return m_strDeviceId; }
    CSyncthingHome::Origin homeOrigin() const { return m_objHome.origin(); }
    // The folders whose index the home holds from an earlier run.
    const std::set<std::string>& heldFolders() const { return m_setHeldFolders; }

private:
    bool writeStartCfg();
    bool startedServerRuns() const;
    void endStartedServer();

    QString m_strHomeDir;
    std::string m_strApiKey;
    unsigned short m_nRestPort;
    CSyncthingHome m_objHome;
    SStartConfig m_stStart;
    std::set<std::string> m_setHeldFolders;
    qint64 m_nServerPid = 0;  // of the detached server this object started, 0 before
    unsigned long long m_nServerStart = 0;  // its start time after boot, 0: not known
    std::string m_strDeviceId;
};
