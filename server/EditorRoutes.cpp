/*
 * Reads a built web editor from a folder on disk and offers it for download through its base
 * class. The constructor tries the program's own copy; without a usable manifest there, nothing is
 * offered and the object still stands, ready for a later offerFolder.
 */
#include "server/EditorRoutes.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "KestruneCore/platform/DataFolder.h"

namespace kestrune {

EditorRoutes::EditorRoutes(FakeServer& http)
    : HostedBuild(http, QStringLiteral("/editor"), QStringLiteral("video-embed-files.json")) {
    offerFolder(DataFolder::file("HandEditor"));
}

// Takes just the build's name from the manifest; the files come from walking the folder, keyed by
// paths relative to it. The manifest at the top is left out of them. With no other file the result
// is false and offer() is not called.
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

}  // namespace kestrune
