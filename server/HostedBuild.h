#pragma once

#include "server/FakeServer.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QString>

namespace kestrune {

/// A build of web files hosted by the stand-in under a path: its manifest (the build's name, its files in path
/// order and the SHA-256 of each, with any further keys) and every file at `<prefix>/<path>`. A test offers a
/// build, changes a file's bytes without its digest, or makes a file go missing.
class HostedBuild {
public:
    /// `prefix` without a slash at the end ("/motion"); the manifest is served at `<prefix>/<manifestName>`.
    HostedBuild(FakeServer& http, QString prefix, const QString& manifestName);

    /// Offers `build` with these files (relative path → bytes); `extra` joins the manifest's keys.
    void offer(const QString& build, const QMap<QString, QByteArray>& files, const QJsonObject& extra = {});
    /// Serves `bytes` for `path` from now on while the manifest keeps the digest it had.
    void tamper(const QString& path, const QByteArray& bytes) { files_[path] = bytes; }
    /// Answers 404 for `path` from now on (until the next offer).
    void lose(const QString& path) { lost_.insert(path); }
    /// The manifest as served.
    QByteArray manifest() const { return manifest_; }

private:
    FakeServer& http_;
    QString prefix_;
    QMap<QString, QByteArray> files_;
    QSet<QString> lost_;
    QByteArray manifest_;
};

}  // namespace kestrune
