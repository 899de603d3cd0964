// Whether Syncthing can start from a home kept from an earlier run with the identity
// and index it holds. Syncthing itself starts from a broken key or database with a
// new identity or an empty index, which would look to the other nodes like a new
// device whose stale files are all fresh edits; such a home must be seen before.
#pragma once

#include <QString>
#include <string>

// Why Syncthing cannot start from the home at `dir` as the same device with its
// index; empty when it can. `dir` must exist (as anything).
std::string homeProblem(const QString& dir);
