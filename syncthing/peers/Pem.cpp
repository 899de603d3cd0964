/*
 * Finds one PEM block by regular expression and decodes its base64 body strictly, so a damaged
 * body gives nothing instead of partial bytes.
 */
#include "syncthing/peers/Pem.h"

#include <QRegularExpression>

QByteArray decodePemBlock(const QByteArray& pem, const QString& label) {
    // `label` must bring no capturing group of its own, which would move the body away from group
    // 2.
    const QRegularExpression block("-----BEGIN (" + label +
                                   ")-----\\s*([A-Za-z0-9+/=\\s]+)-----END \\1-----");
    const QRegularExpressionMatch match = block.match(QString::fromLatin1(pem));
    if (!match.hasMatch()) return QByteArray();
    // The strict decoder would refuse the line breaks.
    const QByteArray body = match.captured(2).toLatin1().simplified().replace(' ', "");
    const auto decoded =
        QByteArray::fromBase64Encoding(body, QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? *decoded : QByteArray();
}
