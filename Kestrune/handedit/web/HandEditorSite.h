#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

#include <filesystem>
#include <optional>

class QWebEngineUrlRequestJob;

namespace kestrune {

class UserDefaults;

/// The timeline editor's build: the page "video-embed.html" with its scripts and styles, served to the editor's
/// web view under `kestrune-editor://editor/<path>` from the downloaded build in use, else from the copy in
/// the program's data folder ("HandEditor"). A newer build is downloaded from the editor's hosting (the server
/// base + "/editor", or the user default `handEditorHostingURL`) by its manifest "video-embed-files.json"
/// {`build`, `files`, `sha256`}: every file must match its SHA-256, or the download is kept out and the build in
/// use stays. Downloads go to "<build>.partial" under the builds folder (the app data folder's "HandEditor")
/// and are moved into place whole; the user default `handEditorBuild` then names the build in use. Main thread.
class HandEditorSite : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    static constexpr const char* scheme = "kestrune-editor";
    static constexpr const char* manifestName = "video-embed-files.json";
    static constexpr const char* entryPage = "video-embed.html";

    /// `kestrune-editor://editor/video-embed`.
    static QUrl pageURL();
    /// Registers the scheme with the web engine. Must run before the application object is made.
    static void registerScheme();

    /// The app data folder's "HandEditor", made when missing.
    static std::filesystem::path buildsFolder();
    /// The copy that ships in the program's data folder.
    static std::filesystem::path resourceFolder();
    /// The downloaded build in use: `handEditorBuild`'s folder when it holds the entry page.
    static std::optional<std::filesystem::path> downloadedBuild(const UserDefaults& defaults);
    /// The `build` of the manifest in `folder`.
    static std::optional<QString> manifestBuild(const std::optional<std::filesystem::path>& folder);
    /// The file of the build for a relative path: from the downloaded build in use, else the program's copy.
    static std::optional<std::filesystem::path> file(const QString& path, const UserDefaults& defaults);
    /// The file of a path in one folder, for a plain relative path only (no "..", no absolute path).
    static std::optional<std::filesystem::path> fileIn(const std::filesystem::path& folder, const QString& path);
    /// The content type of a build's file by its extension.
    static QByteArray mimeType(const QString& path);
    /// The editor's hosting: `handEditorHostingURL` when set, else the server base + "/editor".
    static QUrl hostingRoot(const UserDefaults& defaults);

    /// Downloads the hosting's build when it differs from the one in use. One at a time: a call while one runs
    /// returns at once. Never throws; what happened goes to the standard error as one "[hand editor] " line.
    static QCoro::Task<> updateEditorBuild(UserDefaults& defaults);
    /// True while an update runs.
    static bool updating();

    explicit HandEditorSite(UserDefaults& defaults, QObject* parent = nullptr);

    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    UserDefaults& defaults_;
};

}  // namespace kestrune
