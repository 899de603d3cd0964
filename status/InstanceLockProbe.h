// Whether a live process holds the flock on a file, found out without touching the lock.
// Taking it, even shared and only for a moment, could make a service that starts at that
// very moment believe that another instance runs, and refuse to start.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <istream>
#include <optional>
#include <string>

// The pid of the process holding an flock on the file with this device and inode, from
// a text in the format of /proc/locks; waiters ("->") do not count.
std::optional<int64_t> findFlockHolder(std::istream& locks, dev_t device, ino_t inode);

// The same for the file at `path`, from /proc/locks. No file at `path` means no holder.
// False with `error` set when the file or /proc/locks cannot be examined.
bool findFlockHolderOf(const std::string& path, std::optional<int64_t>& holder, std::string& error);
