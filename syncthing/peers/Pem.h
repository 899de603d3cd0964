// PEM text as Syncthing's home holds it (cert.pem, key.pem).
#pragma once

#include <QByteArray>
#include <QString>

// The decoded bytes of the first block whose label matches the regular expression
// `label` (the same label after BEGIN and END); empty when there is none or its body
// is not base64.
QByteArray decodePemBlock(const QByteArray& pem, const QString& label);
