/*
 * Serves a set of files and a manifest with their SHA-256 digests from memory. Offering a build
 * fills the tables, and the route handlers read them at each request, so later changes show
 * without registering routes again.
 */
#include "server/HostedBuild.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>

namespace kestrune {

HostedBuild::HostedBuild(FakeServer& http, QString prefix, const QString& manifestName)
    : http_(http), prefix_(std::move(prefix)) {
    http.route(prefix_ + "/" + manifestName, [this](const FakeServer::Request&) {
        if (manifest_.isEmpty()) return FakeServer::Reply::json({{"error", "no build"}}, 404);
        return FakeServer::Reply::raw(200, "application/json", manifest_);
    });
}

void HostedBuild::offer(const QString& build, const QMap<QString, QByteArray>& files, const QJsonObject& extra) {
    QJsonArray names;
    QJsonObject sums;
    for (auto it = files.begin(); it != files.end(); ++it) {
        names.append(it.key());
        sums[it.key()] =
            QString::fromLatin1(QCryptographicHash::hash(it.value(), QCryptographicHash::Sha256).toHex());
        // A path gets its route only the first time it is offered, so this test must run before
        // the loop below adds the path to files_.
        if (!files_.contains(it.key())) {
            const QString path = it.key();
            http_.route(prefix_ + "/" + path, [this, path](const FakeServer::Request&) {
                if (!files_.contains(path) || lost_.contains(path))
                    return FakeServer::Reply::json({{"error", "not found"}}, 404);
                return FakeServer::Reply::raw(200, "application/octet-stream", files_.value(path));
            });
        }
    }
    // Files are merged in: a path offered earlier but absent now is still served, though the new
    // manifest doesn't name it.
    for (auto it = files.begin(); it != files.end(); ++it) files_[it.key()] = it.value();
    lost_.clear();
    QJsonObject manifest = extra;
    manifest["build"] = build;
    manifest["files"] = names;
    manifest["sha256"] = sums;
    manifest_ = QJsonDocument(manifest).toJson(QJsonDocument::Compact);
}

}  // namespace kestrune
