#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <vector>

class QNetworkAccessManager;

namespace kestrune {

class UserDefaults;

/// Downloads and installs a newer build of the motion runtime (web content that the capture views run) from
/// its hosting: the manifest "motion-files.json" at the base URL names the build, its core interface version,
/// its files and the SHA-256 of each. A build is installed in `<root>/<build>` only when the manifest passes
/// its checks (plain names: no "..", no absolute paths, no empty or hidden parts) and every file was
/// downloaded and matches its digest; files under "fonts/" come on demand instead. Only https URLs, or http
/// to this machine, are fetched, and redirects are not followed. Main thread.
class MotionRuntimeUpdate : public QObject {
    Q_OBJECT
public:
    struct Manifest {
        QString build;
        std::optional<qint64> core;
        std::vector<QString> files;            // in download order
        std::map<QString, QByteArray> sha256;  // lower-case hex digest by path
        QByteArray bytes;                      // the manifest as received
    };
    /// Seconds a request may take.
    static constexpr int requestTimeoutMs = 60000;

    /// The manifest of `bytes`, or none with the reason in `why`.
    static std::optional<Manifest> parseManifest(const QByteArray& bytes, QString* why = nullptr);
    /// True for https URLs and for http URLs to a loopback address.
    static bool allowedUrl(const QUrl& url);
    /// True for a relative path of plain names joined by "/".
    static bool plainPath(const QString& path);

    /// `base`: the runtime's hosting (files are fetched at base + "/" + path); `root`: the runtime root;
    /// `current`: the build in use (nothing is downloaded when the server offers it).
    MotionRuntimeUpdate(QNetworkAccessManager* network, QUrl base, std::filesystem::path root,
                        QString current, QObject* parent = nullptr);

    /// Runs the update; `done` gets the build installed (empty when none was) and an error text (empty when
    /// the server offered the build in use, or when the build was installed).
    void run(std::function<void(QString build, QString error)> done);

    /// The program's update check (its start-up and network-return check): one at a time, a call while one
    /// runs returns at once. Sweeps `root` (every entry but the build of `motionRuntimeBuild` and "extra"
    /// goes), then runs an update from `base` against the runtime in use (that build when it holds
    /// shell.html, else `builtIn`); an installed build becomes `motionRuntimeBuild`. Writes one line to the
    /// standard error: "[motion] build B is the one in use", "[motion] build B (core C) downloaded,
    /// replacing P", or why the check ended. Never throws.
    static QCoro::Task<> updateInstalled(UserDefaults& defaults, QUrl base, std::filesystem::path root,
                                         std::filesystem::path builtIn);
    /// True while `updateInstalled` runs.
    static bool updating();

private:
    void get(const QString& path, std::function<void(QByteArray, QString)> done);
    void fetchFile(std::size_t index);
    void finish(QString build, QString error);

    QNetworkAccessManager* network_;
    QUrl base_;
    std::filesystem::path root_;
    QString current_;
    Manifest manifest_;
    std::function<void(QString, QString)> done_;
};

}  // namespace kestrune
