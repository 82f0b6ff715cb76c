#pragma once

#include "server/HostedBuild.h"

#include <QByteArray>
#include <QMap>
#include <QString>

namespace kestrune {

/// The stand-in's motion runtime hosting under `/motion`: the manifest `motion-files.json` of the build it
/// offers (its name, core 1, its files in order and the SHA-256 of each) and every file of the build at
/// `/motion/<path>`. A test sets the build, or changes one file's bytes without its digest.
class MotionRoutes {
public:
    explicit MotionRoutes(FakeServer& http) : hosted_(http, QStringLiteral("/motion"), QStringLiteral("motion-files.json")) {}

    /// Offers `build` with these files (relative path → bytes); the manifest lists them in path order.
    void offer(const QString& build, const QMap<QString, QByteArray>& files) {
        hosted_.offer(build, files, QJsonObject{{"core", 1}});
    }
    /// Serves `bytes` for `path` from now on while the manifest keeps the digest it had.
    void tamper(const QString& path, const QByteArray& bytes) { hosted_.tamper(path, bytes); }
    /// The manifest as served.
    QByteArray manifest() const { return hosted_.manifest(); }

private:
    HostedBuild hosted_;
};

}  // namespace kestrune
