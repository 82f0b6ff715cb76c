/*
 * Serves the editor's page and its assets to the web view from folders on disk, and swaps in
 * another build when the hosting names one. Both halves meet in the setting `handEditorBuild`: the
 * update writes it once the new folder is in place, and the request handler looks it up again for
 * each file. An update goes from manifest to files to a ".partial" folder to the final name, and a
 * failure before the move leaves the setting as it was. The running flag has no lock, so calls
 * belong on one thread.
 */
#include "Kestrune/handedit/web/HandEditorSite.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStandardPaths>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QCoroNetworkReply>

#include <cstdio>
#include <map>
#include <vector>

#include "Kestrune/graphics/KVScheme.h"
#include "Kestrune/graphics/MotionRuntimeUpdate.h"
#include "Kestrune/storage/ServerBase.h"
#include "Kestrune/storage/UserDefaults.h"
#include "KestruneCore/platform/DataFolder.h"

namespace kestrune {

namespace {

bool updateRunning = false;

void log(const QString& line) {
    std::fprintf(stderr, "[hand editor] %s\n", qPrintable(line));
}

// The parent folder is made first because a listed path may have subfolders, such as
// "assets/a.js". Its error needs no check: without the folder the open fails and the answer is
// false, as it is for a short write.
bool writeWhole(const std::filesystem::path& file, const QByteArray& bytes) {
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    QFile out(QString::fromStdString(file.string()));
    return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(bytes) == bytes.size();
}

// `sha256` holds a lower-case hex digest for every path in `files`, so the update can call `at`
// without checking.
struct Manifest {
    QString build;
    std::vector<QString> files;
    std::map<QString, QByteArray> sha256;
};

/// The manifest's build, files and digests; none when any file is not a plain path or has no digest.
std::optional<Manifest> parseManifest(const QByteArray& bytes, QString* why) {
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    if (!doc.isObject()) return *why = "the manifest is not a JSON object", std::nullopt;
    const QJsonObject o = doc.object();
    Manifest m;
    m.build = o.value("build").toString();
    // The build becomes a folder name and a settings value, so it is refused here, before a path
    // is made from it.
    if (!o.value("build").isString() || !KVScheme::plainName(m.build))
        return *why = "the manifest's build is not a plain name", std::nullopt;
    const QJsonArray files = o.value("files").toArray();
    if (files.isEmpty()) return *why = "the manifest lists no files", std::nullopt;
    const QJsonObject sums = o.value("sha256").toObject();
    for (const QJsonValue& v : files) {
        const QString path = v.toString();
        // The manifest's own name is refused because the update writes that file itself, after the
        // listed ones.
        if (!v.isString() || !MotionRuntimeUpdate::plainPath(path) || path == HandEditorSite::manifestName)
            return *why = "the manifest names a file that is not a plain path", std::nullopt;
        const QByteArray sum = sums.value(path).toString().toLower().toLatin1();
        // `fromHex` skips characters that are not hex digits, so 64 characters with a "g" among
        // them do not come back the same. A missing digest is an empty string and fails on its
        // size. `toHex` answers in lower case, hence the lower-casing above.
        if (sum.size() != 64 || QByteArray::fromHex(sum).toHex() != sum)
            return *why = "the manifest has no SHA-256 for " + path, std::nullopt;
        m.files.push_back(path);
        m.sha256[path] = sum;
    }
    return m;
}

// An empty `error` marks success; an empty `body` does not mean failure, since a file may be
// empty.
struct Fetched {
    QByteArray body;
    QString error;
};

QCoro::Task<Fetched> fetch(QNetworkAccessManager& network, const QUrl& root, const QString& path) {
    QUrl url = root;
    // A root path of "/editor" or "/editor/" gives "/editor/a.js" for "a.js" either way.
    url.setPath(root.path().endsWith('/') ? root.path() + path : root.path() + "/" + path);
    if (!MotionRuntimeUpdate::allowedUrl(url))
        co_return Fetched{{}, "the editor is only fetched over https or from this machine"};
    QNetworkRequest request(url);
    request.setTransferTimeout(60000);
    // Redirects are not followed, so the address that `allowedUrl` passed is the one that answers;
    // a 302 fails the status test below.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    QNetworkReply* reply = co_await network.get(request);
    // The deletion waits for the event loop, so the reply can still be read below, and both ways
    // out are covered.
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status != 200)
        co_return Fetched{{}, "could not fetch " + path + " (" + QString::number(status) + ")"};
    co_return Fetched{reply->readAll(), {}};
}

}  // namespace

QUrl HandEditorSite::pageURL() {
    return QUrl(QStringLiteral("kestrune-editor://editor/video-embed"));
}

void HandEditorSite::registerScheme() {
    QWebEngineUrlScheme s(scheme);
    s.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // The secure flag gives the page a secure context, as https would, and the other lets the
    // scheme take part in cross-origin requests.
    s.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(s);
}

std::filesystem::path HandEditorSite::buildsFolder() {
    const std::filesystem::path folder =
        std::filesystem::path(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toStdString()) /
        "HandEditor";
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return folder;
}

std::filesystem::path HandEditorSite::resourceFolder() {
    return DataFolder::file("HandEditor");
}

std::optional<std::filesystem::path> HandEditorSite::downloadedBuild(const UserDefaults& defaults) {
    const QString build = defaults.string(QStringLiteral("handEditorBuild"));
    // The name comes from the settings and is about to be joined to a path, so it is checked again
    // here.
    if (build.isEmpty() || !KVScheme::plainName(build)) return std::nullopt;
    const std::filesystem::path folder = buildsFolder() / build.toStdString();
    if (!std::filesystem::is_regular_file(folder / entryPage)) return std::nullopt;
    return folder;
}

std::optional<QString> HandEditorSite::manifestBuild(const std::optional<std::filesystem::path>& folder) {
    if (!folder) return std::nullopt;
    QFile file(QString::fromStdString((*folder / manifestName).string()));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    if (!doc.isObject() || !doc.object().value("build").isString()) return std::nullopt;
    return doc.object().value("build").toString();
}

std::optional<std::filesystem::path> HandEditorSite::fileIn(const std::filesystem::path& folder,
                                                            const QString& path) {
    if (!MotionRuntimeUpdate::plainPath(path)) return std::nullopt;
    const std::filesystem::path candidate = folder / path.toStdString();
    std::error_code error;
    // The overload with an error code answers false where the other one would throw.
    if (!std::filesystem::is_regular_file(candidate, error)) return std::nullopt;
    return candidate;
}

std::optional<std::filesystem::path> HandEditorSite::file(const QString& path, const UserDefaults& defaults) {
    // The fallback works file by file: a path the downloaded build lacks can still come from the
    // program's copy.
    if (auto build = downloadedBuild(defaults))
        if (auto found = fileIn(*build, path)) return found;
    return fileIn(resourceFolder(), path);
}

QByteArray HandEditorSite::mimeType(const QString& path) {
    // Only the last segment counts, so "v1.2/readme" has no extension and gets the general type,
    // while "app.min.JS" gives "js".
    const QString name = path.section('/', -1);
    const qsizetype dot = name.lastIndexOf('.');
    const QString ext = dot < 0 ? QString() : name.mid(dot + 1).toLower();
    static const std::map<QString, QByteArray> types = {
        {"html", "text/html; charset=utf-8"}, {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"}, {"css", "text/css; charset=utf-8"},
        {"json", "application/json"}, {"svg", "image/svg+xml"}, {"png", "image/png"}, {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"}, {"webp", "image/webp"}, {"woff2", "font/woff2"}, {"woff", "font/woff"},
        {"ttf", "font/ttf"}, {"otf", "font/otf"}, {"wasm", "application/wasm"}, {"mp4", "video/mp4"},
    };
    const auto it = types.find(ext);
    return it == types.end() ? QByteArray("application/octet-stream") : it->second;
}

QUrl HandEditorSite::hostingRoot(const UserDefaults& defaults) {
    const QString set = defaults.string(QStringLiteral("handEditorHostingURL"));
    if (!set.isEmpty()) return QUrl(set);
    // Trailing slashes go first, so a base ending in "/" does not give "//editor".
    QString base = ServerBase::current(defaults);
    while (base.endsWith('/')) base.chop(1);
    return QUrl(base + QStringLiteral("/editor"));
}

bool HandEditorSite::updating() {
    return updateRunning;
}

QCoro::Task<> HandEditorSite::updateEditorBuild(UserDefaults& defaults) {
    if (updateRunning) co_return;
    updateRunning = true;
    // The destructor clears the flag at every `co_return`; without it one failed fetch would block
    // later updates for the rest of the run.
    struct Clear {
        ~Clear() { updateRunning = false; }
    } clear;
    // The settings object may be destroyed while a fetch is awaited, so after the first wait it is
    // reached through this pointer and tested before use.
    QPointer<UserDefaults> settings(&defaults);
    const QUrl root = hostingRoot(defaults);
    QNetworkAccessManager network;

    const Fetched listed = co_await fetch(network, root, manifestName);
    if (!listed.error.isEmpty()) co_return log("no new build: " + listed.error);
    QString why;
    const auto manifest = parseManifest(listed.body, &why);
    if (!manifest) co_return log("no new build: " + why);
    if (!settings) co_return;
    const auto inUse = downloadedBuild(*settings);
    // Without a downloaded build the program's own copy is compared, so a fresh install does not
    // fetch what it already has. Any difference counts, not just a later build: hosting "b1" while
    // "b2" is in use downloads "b1".
    const auto current = manifestBuild(inUse ? inUse : std::optional(resourceFolder()));
    if (current && *current == manifest->build) co_return log("build " + manifest->build + " is the one in use");

    const std::filesystem::path builds = buildsFolder();
    const std::filesystem::path partial = builds / (manifest->build.toStdString() + ".partial");
    std::error_code ignored;
    // Files left by a download that was cut short would otherwise be moved along into the new
    // build.
    std::filesystem::remove_all(partial, ignored);
    for (const QString& path : manifest->files) {
        const Fetched got = co_await fetch(network, root, path);
        QString failure = got.error;
        // The digest is compared before writing, and the first failure of any kind drops the whole
        // partial folder.
        if (failure.isEmpty() &&
            QCryptographicHash::hash(got.body, QCryptographicHash::Sha256).toHex() != manifest->sha256.at(path))
            failure = path + " does not match its SHA-256";
        if (failure.isEmpty() && !writeWhole(partial / path.toStdString(), got.body))
            failure = "could not write " + path;
        if (!failure.isEmpty()) {
            std::filesystem::remove_all(partial, ignored);
            co_return log("build " + manifest->build + " kept out: " + failure);
        }
    }
    // The manifest is stored with the build because `manifestBuild` reads it at the next update;
    // without it the same build would be downloaded again.
    if (!writeWhole(partial / manifestName, listed.body)) {
        std::filesystem::remove_all(partial, ignored);
        co_return log("build " + manifest->build + " kept out: could not write its manifest");
    }
    const std::filesystem::path final = builds / manifest->build.toStdString();
    // A rename onto a folder that is not empty fails, so one left under this name has to go first.
    std::filesystem::remove_all(final, ignored);
    std::error_code moved;
    std::filesystem::rename(partial, final, moved);
    if (moved) co_return log("build " + manifest->build + " kept out: could not move it into place");
    if (!settings) co_return;
    const QString old = settings->string(QStringLiteral("handEditorBuild"));
    // Written after the move, so the setting does not name a folder that is still being filled.
    settings->setValue(QStringLiteral("handEditorBuild"), manifest->build);
    const QString replaced =
        !old.isEmpty() ? old : manifestBuild(resourceFolder()).value_or(QStringLiteral("none"));
    log(QStringLiteral("build %1 downloaded (%2 files), replacing %3")
            .arg(manifest->build)
            .arg(manifest->files.size())
            .arg(replaced));
    // The old name equals the new one when the setting already named this build but its folder
    // lacked the entry page or manifest; removing it then would delete what was just moved in.
    if (!old.isEmpty() && old != manifest->build && KVScheme::plainName(old))
        std::filesystem::remove_all(builds / old.toStdString(), ignored);
}

HandEditorSite::HandEditorSite(UserDefaults& defaults, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), defaults_(defaults) {}

void HandEditorSite::requestStarted(QWebEngineUrlRequestJob* job) {
    QString path = job->requestUrl().path(QUrl::FullyDecoded);
    if (path.startsWith('/')) path.remove(0, 1);
    // The page's address has no extension, so it is swapped for the entry page before the lookup,
    // which also makes `mimeType` below answer HTML.
    if (path.isEmpty() || path == QLatin1String("video-embed")) path = entryPage;
    const auto found = file(path, defaults_);
    QFile in(found ? QString::fromStdString(found->string()) : QString());
    if (!found || !in.open(QIODevice::ReadOnly)) return job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    // The build's files are small (the page, its script and styles): read whole.
    auto* body = new QBuffer(job);
    // The buffer holds its own bytes and is a child of the job, so it outlasts this method while
    // the engine reads it and goes with the job.
    body->setData(in.readAll());
    body->open(QIODevice::ReadOnly);
    job->reply(mimeType(path), body);
}

}  // namespace kestrune
