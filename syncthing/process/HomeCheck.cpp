/*
 * Examines a kept home without changing it and returns the first problem found as text. The
 * directory itself comes first, since the later checks need to reach the files in it; then follow
 * identity, configuration and index database. Each check returns an empty string when it finds
 * nothing, and the first other answer ends the run, so one reported problem does not rule out
 * more.
 */
#include "syncthing/process/HomeCheck.h"

#include "platform/BoundedXml.h"
#include "syncthing/peers/DeviceId.h"
#include "syncthing/peers/Pem.h"

#include <sys/stat.h>
#include <unistd.h>
#include <QByteArray>
#include <QDomDocument>
#include <QFile>
#include <QRegularExpression>

namespace {

// Far above a real certificate, key or leveldb CURRENT file.
const qint64 kMaxSmallFileBytes = 64 * 1024;
const char* const kDatabaseDir = "index-v0.14.0.db";

// The whole of a small regular file; false when it is anything else or unreadable.
bool readSmallFile(const QString& path, QByteArray& content) {
    struct stat info {};
    // lstat looks at the link itself, so a symbolic link is refused even when it leads to a
    // regular file.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    QFile file(path);
    // A file of exactly 64 KiB still passes. The size is tested before opening, so a larger file
    // is never read.
    if (info.st_size > kMaxSmallFileBytes || !file.open(QIODevice::ReadOnly)) return false;
    content = file.readAll();
    return !content.isEmpty();
}

bool isPrivateKeyPem(const QByteArray& pem) {
    // The prefix may be empty, so "PRIVATE KEY" and "EC PRIVATE KEY" both match. Only the label
    // and the base64 are tested, not whether the bytes form a key.
    return !decodePemBlock(pem, "[A-Z ]*PRIVATE KEY").isEmpty();
}

std::string identityProblem(const QString& dir) {
    QByteArray content;
    if (!readSmallFile(dir + "/cert.pem", content) || deviceIdOfCertificate(content).empty()) {
        return "cert.pem holds no readable certificate";
    }
    if (!readSmallFile(dir + "/key.pem", content) || !isPrivateKeyPem(content)) {
        return "key.pem holds no readable private key";
    }
    return std::string();
}

std::string configProblem(const QString& dir) {
    QFile file(dir + "/config.xml");
    if (!file.open(QIODevice::ReadOnly)) return "config.xml cannot be read";
    QByteArray content;
    std::string error;
    if (!bounded_xml::readAll(file, content, error)) return "config.xml is too large";
    QDomDocument document;
    // Only well-formed XML and the name of the root element are required; nothing below the root
    // is examined.
    if (!bounded_xml::setContent(document, content, nullptr, nullptr, nullptr) ||
        document.documentElement().tagName() != "configuration") {
        return "config.xml is not a Syncthing configuration";
    }
    return std::string();
}

// leveldb finds its state through CURRENT, which names the manifest in force; when
// either is gone or empty, Syncthing starts over with an empty index.
std::string databaseProblem(const QString& dir) {
    const QString database = dir + "/" + kDatabaseDir;
    struct stat info {};
    // A home without a database directory is no problem here: it holds no index that could be
    // lost.
    if (::lstat(QFile::encodeName(database).constData(), &info) != 0) return std::string();
    QByteArray current;
    if (!S_ISDIR(info.st_mode) || !readSmallFile(database + "/CURRENT", current)) {
        return "the index database has no CURRENT file";
    }
    // Trimming removes the line end, so "MANIFEST-000012" and a newline match. The pattern allows
    // only digits after the dash, so the name cannot contain a slash and lead out of the database
    // directory; it must therefore be tested before the path is built.
    const QByteArray manifestName = current.trimmed();
    static const QRegularExpression manifestPattern("^MANIFEST-[0-9]+$");
    struct stat manifest {};
    if (!manifestPattern.match(QString::fromLatin1(manifestName)).hasMatch() ||
        ::lstat(QFile::encodeName(database + "/" + manifestName).constData(), &manifest) != 0 ||
        !S_ISREG(manifest.st_mode) || manifest.st_size == 0) {
        return "the index database's manifest is missing or empty";
    }
    return std::string();
}

}  // namespace

std::string homeProblem(const QString& dir) {
    struct stat info {};
    if (::lstat(QFile::encodeName(dir).constData(), &info) != 0) return "it cannot be examined";
    if (!S_ISDIR(info.st_mode)) return "it is not a directory";
    if (info.st_uid != ::geteuid()) return "it belongs to another user";
    // On a directory, X_OK is the right to reach the entries in it, which every later check needs.
    if (::access(QFile::encodeName(dir).constData(), R_OK | W_OK | X_OK) != 0) {
        return "it cannot be read and written";
    }
    for (const auto& check : {identityProblem, configProblem, databaseProblem}) {
        const std::string problem = check(dir);
        if (!problem.empty()) return problem;
    }
    return std::string();
}
