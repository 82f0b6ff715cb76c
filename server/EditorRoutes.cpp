#include "server/EditorRoutes.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "KestruneCore/platform/DataFolder.h"

namespace kestrune {

EditorRoutes::EditorRoutes(FakeServer& http) : http_(http) {
    http.route(QStringLiteral("/editor/video-embed-files.json"), [this](const FakeServer::Request&) {
        if (manifest_.isEmpty()) return FakeServer::Reply::json({{"error", "no editor"}}, 404);
        return FakeServer::Reply::raw(200, "application/json", manifest_);
    });
    offerFolder(DataFolder::file("HandEditor"));
}

void EditorRoutes::offer(const QString& build, const QMap<QString, QByteArray>& files) {
    QJsonArray names;
    QJsonObject sums;
    for (auto it = files.begin(); it != files.end(); ++it) {
        names.append(it.key());
        sums[it.key()] =
            QString::fromLatin1(QCryptographicHash::hash(it.value(), QCryptographicHash::Sha256).toHex());
        if (!files_.contains(it.key())) {
            const QString path = it.key();
            http_.route("/editor/" + path, [this, path](const FakeServer::Request&) {
                if (!files_.contains(path) || lost_.contains(path))
                    return FakeServer::Reply::json({{"error", "not found"}}, 404);
                return FakeServer::Reply::raw(200, "application/octet-stream", files_.value(path));
            });
        }
    }
    for (auto it = files.begin(); it != files.end(); ++it) files_[it.key()] = it.value();
    lost_.clear();
    manifest_ = QJsonDocument(QJsonObject{{"build", build}, {"files", names}, {"sha256", sums}})
                    .toJson(QJsonDocument::Compact);
}

bool EditorRoutes::offerFolder(const std::filesystem::path& folder) {
    const QDir dir(QString::fromStdString(folder.string()));
    QFile manifest(dir.filePath("video-embed-files.json"));
    if (!manifest.open(QIODevice::ReadOnly)) return false;
    const QJsonObject listed = QJsonDocument::fromJson(manifest.readAll()).object();
    if (!listed.value("build").isString()) return false;
    QMap<QString, QByteArray> files;
    QDirIterator it(dir.path(), QDir::Files, QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
    while (it.hasNext()) {
        const QString path = dir.relativeFilePath(it.next());
        if (path == "video-embed-files.json") continue;
        QFile file(dir.filePath(path));
        if (file.open(QIODevice::ReadOnly)) files[path] = file.readAll();
    }
    if (files.isEmpty()) return false;
    offer(listed.value("build").toString(), files);
    return true;
}

void EditorRoutes::tamper(const QString& path, const QByteArray& bytes) {
    files_[path] = bytes;
}

}  // namespace kestrune
