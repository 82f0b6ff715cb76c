/*
 * Serves a build's files over HTTP together with a manifest of their SHA-256 digests. `offer`
 * computes the manifest once and stores it as bytes, while the file routes look up `files_` at
 * each request, so `tamper` changes what is served without touching the digests.
 */
#include "server/MotionRoutes.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace kestrune {

MotionRoutes::MotionRoutes(FakeServer& http) : http_(http) {
    http.route(QStringLiteral("/motion/motion-files.json"), [this](const FakeServer::Request&) {
        if (manifest_.isEmpty()) return FakeServer::Reply::json({{"error", "no runtime"}}, 404);
        return FakeServer::Reply::raw(200, "application/json", manifest_);
    });
}

void MotionRoutes::offer(const QString& build, const QMap<QString, QByteArray>& files) {
    QJsonArray names;
    QJsonObject sums;
    for (auto it = files.begin(); it != files.end(); ++it) {
        names.append(it.key());
        sums[it.key()] =
            QString::fromLatin1(QCryptographicHash::hash(it.value(), QCryptographicHash::Sha256).toHex());
        // A path gets its route the first time it is offered; later builds reuse it. This test
        // needs `files_` as it was before this build, which is why the bytes are stored in a
        // second loop.
        if (!files_.contains(it.key())) {
            const QString path = it.key();
            http_.route("/motion/" + path, [this, path](const FakeServer::Request&) {
                if (!files_.contains(path)) return FakeServer::Reply::json({{"error", "not found"}}, 404);
                return FakeServer::Reply::raw(200, "application/octet-stream", files_.value(path));
            });
        }
    }
    for (auto it = files.begin(); it != files.end(); ++it) files_[it.key()] = it.value();
    manifest_ = QJsonDocument(QJsonObject{{"build", build}, {"core", 1}, {"files", names}, {"sha256", sums}})
                    .toJson(QJsonDocument::Compact);
}

void MotionRoutes::tamper(const QString& path, const QByteArray& bytes) {
    files_[path] = bytes;
}

}  // namespace kestrune
