// Syncthing's device ids as text.
#pragma once

#include <string>

class QByteArray;

// True for eight dash-joined groups of seven base32 characters in which every 14th
// character is the check character of the 13 before it, as Syncthing computes it.
bool isSyncthingDeviceId(const std::string& id);

// The device id of the certificate in `pem` (the SHA-256 of its DER bytes, in base32
// with check characters, as Syncthing derives it); empty when `pem` holds no
// certificate block that decodes.
std::string deviceIdOfCertificate(const QByteArray& pem);
