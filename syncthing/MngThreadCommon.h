// Constants and helpers shared by the files of SyncthingMngThread; not for other code.
#pragma once

#include <QString>

namespace mng_thread {

const int kPeriodMs = 1000;
const int kHttpOk = 200;
// The configuration push and the options call: attempts while Syncthing does not answer,
// one per cycle.
const int kPushAttempts = 60;

// The syncthing executable: ROOT/app/bin/syncthing when present, else the one on PATH.
QString syncthingProgram();

}  // namespace mng_thread
