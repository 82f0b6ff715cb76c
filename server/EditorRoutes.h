#pragma once

#include "server/FakeServer.h"

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QString>

#include <filesystem>

namespace kestrune {

/// The stand-in's hosting of the timeline editor's build under `/editor`: the manifest
/// `video-embed-files.json` (the build's name, its files in path order and the SHA-256 of each) and every file
/// at `/editor/<path>`. Made, it offers the program's own copy (the data folder's "HandEditor") when there is
/// one, so that the program's download runs for real. Tests offer other builds, change a file's bytes without
/// its digest, or make a file go missing.
class EditorRoutes {
public:
    explicit EditorRoutes(FakeServer& http);

    /// Offers `build` with these files (relative path → bytes).
    void offer(const QString& build, const QMap<QString, QByteArray>& files);
    /// Offers the build in `folder` under the name of its manifest; false when it has none.
    bool offerFolder(const std::filesystem::path& folder);
    /// Serves `bytes` for `path` from now on while the manifest keeps the digest it had.
    void tamper(const QString& path, const QByteArray& bytes);
    /// Answers 404 for `path` from now on.
    void lose(const QString& path) { lost_.insert(path); }
    /// The manifest as served.
    QByteArray manifest() const { return manifest_; }

private:
    FakeServer& http_;
    QMap<QString, QByteArray> files_;
    QSet<QString> lost_;
    QByteArray manifest_;
};

}  // namespace kestrune
