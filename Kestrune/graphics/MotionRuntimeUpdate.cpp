/*
 * Fetches a runtime build file by file into a "<build>.partial" folder and renames that folder to
 * its final name once it is complete. run() asks for the manifest, and fetchFile() then takes one
 * file at a time, each reply starting the next request, until finish() reports the result.
 * `manifest_` has to be filled before the first fetchFile(), which reads the names and digests
 * from it. updateInstalled() wraps a run for the program: it sweeps old builds, finds the one in
 * use, awaits the download and stores the new build's name in the settings.
 */
#include "Kestrune/graphics/MotionRuntimeUpdate.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QPromise>

#include <cstdio>
#include <memory>

#include "Kestrune/graphics/KVScheme.h"
#include "Kestrune/graphics/MotionOverlay.h"
#include "Kestrune/storage/UserDefaults.h"

namespace kestrune {

namespace {

// Stays set while an updateInstalled coroutine is suspended, which is how a second call notices
// the first. It has no lock, as the class belongs to the main thread.
bool updateRunning = false;

void log(const QString& line) {
    std::fprintf(stderr, "[motion] %s\n", line.toUtf8().constData());
}

// A failure to create the folder is not reported on its own, since opening the file then fails. A
// short write counts as a failure too.
bool writeFile(const std::filesystem::path& file, const QByteArray& bytes) {
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    QFile f(QString::fromStdString(file.string()));
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size() && f.flush();
}

}  // namespace

// Each part between slashes has to pass, so "a/../b" is refused for its middle part.
bool MotionRuntimeUpdate::plainPath(const QString& path) {
    if (path.isEmpty() || path.startsWith('/')) return false;
    for (const QString& part : path.split('/'))
        if (!KVScheme::plainName(part)) return false;
    return true;
}

bool MotionRuntimeUpdate::allowedUrl(const QUrl& url) {
    if (!url.isValid()) return false;
    if (url.scheme() == "https") return true;
    if (url.scheme() != "http") return false;
    if (url.host() == "localhost") return true;
    const QHostAddress address(url.host());
    return !address.isNull() && address.isLoopback();
}

// Stops at the first failed check, so `why` names one reason and a partly filled manifest is not
// returned.
std::optional<MotionRuntimeUpdate::Manifest> MotionRuntimeUpdate::parseManifest(const QByteArray& bytes,
                                                                                QString* why) {
    auto refuse = [why](const QString& text) -> std::optional<Manifest> {
        if (why) *why = text;
        return std::nullopt;
    };
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (!doc.isObject() || doc.object().isEmpty()) return refuse("the manifest is not a JSON object");
    const QJsonObject o = doc.object();
    Manifest m;
    // Kept unparsed because fetchFile writes these exact bytes as the installed build's own
    // manifest.
    m.bytes = bytes;
    // The build becomes a folder name under the root, hence the test for a plain name.
    if (!o.value("build").isString() || !KVScheme::plainName(o.value("build").toString()))
        return refuse("the manifest's build is not a plain name");
    m.build = o.value("build").toString();
    // The core version is optional: a missing or fractional one leaves `core` unset and does not
    // refuse the manifest.
    if (o.value("core").isDouble()) {
        const double core = o.value("core").toDouble();
        if (core == std::floor(core)) m.core = static_cast<qint64>(core);
    }
    // toArray() gives an empty array for a missing or differently typed value, so those cases meet
    // the same refusal.
    const QJsonArray files = o.value("files").toArray();
    if (files.isEmpty()) return refuse("the manifest lists no files");
    const QJsonObject sums = o.value("sha256").toObject();
    static const QRegularExpression hex("^[0-9a-f]{64}$");
    for (const QJsonValue& v : files) {
        if (!v.isString() || !plainPath(v.toString()))
            return refuse("the manifest names a file that is not a plain path");
        const QString path = v.toString();
        // fetchFile writes the manifest under this name itself, as the last file of a build.
        if (path == "motion-files.json") return refuse("the manifest lists itself");
        m.files.push_back(path);
        // Fonts stay in the list without a digest. fetchFile skips the same prefix, so it does not
        // look one up.
        if (path.startsWith("fonts/")) continue;
        // The later comparison is byte for byte against lower-case hex, so an upper-case digest is
        // lowered here.
        const QString sum = sums.value(path).toString().toLower();
        if (!hex.match(sum).hasMatch()) return refuse("the manifest has no SHA-256 for " + path);
        m.sha256[path] = sum.toLatin1();
    }
    return m;
}

MotionRuntimeUpdate::MotionRuntimeUpdate(QNetworkAccessManager* network, QUrl base,
                                         std::filesystem::path root, QString current, QObject* parent)
    : QObject(parent),
      network_(network),
      base_(std::move(base)),
      root_(std::move(root)),
      current_(std::move(current)) {}

// For a refused URL `done` runs before this returns; otherwise it runs when the reply has
// finished.
void MotionRuntimeUpdate::get(const QString& path, std::function<void(QByteArray, QString)> done) {
    QUrl url = base_;
    // Puts one slash between the two: "/motion" and "/motion/" both lead to "/motion/shell.html".
    url.setPath(base_.path().endsWith('/') ? base_.path() + path : base_.path() + "/" + path);
    if (!allowedUrl(url)) return done({}, "the runtime is only fetched over https or from this machine");
    QNetworkRequest request(url);
    request.setTransferTimeout(requestTimeoutMs);
    // A redirect followed by Qt would lead to a URL that allowedUrl has not seen. Left alone, it
    // arrives as a 3xx status and fails the test for 200.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // A cached manifest could hide a newer build.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    QNetworkReply* reply = network_->get(request);
    // With `this` as the context, the connection ends with the object, and a late reply does not
    // call into it.
    connect(reply, &QNetworkReply::finished, this, [reply, path, done] {
        // The reply is still emitting its signal here, so its deletion waits for the event loop.
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError || status != 200)
            return done({}, "could not fetch " + path + " (" + QString::number(status) + ")");
        done(reply->readAll(), {});
    });
}

void MotionRuntimeUpdate::run(std::function<void(QString, QString)> done) {
    done_ = std::move(done);
    // Leftovers of interrupted downloads.
    std::error_code ignored;
    // With the error code, a root that does not exist yet is an empty range instead of an
    // exception.
    for (const auto& e : std::filesystem::directory_iterator(root_, ignored))
        if (e.path().extension() == ".partial") std::filesystem::remove_all(e.path(), ignored);
    get("motion-files.json", [this](QByteArray bytes, QString error) {
        if (!error.isEmpty()) return finish({}, error);
        QString why;
        auto manifest = parseManifest(bytes, &why);
        if (!manifest) return finish({}, why);
        // Both texts empty tells the caller that the server offers the build already in use.
        if (manifest->build == current_) return finish({}, {});
        manifest_ = std::move(*manifest);
        std::error_code ignored;
        std::filesystem::remove_all(root_ / (manifest_.build.toStdString() + ".partial"), ignored);
        fetchFile(0);
    });
}

void MotionRuntimeUpdate::fetchFile(std::size_t index) {
    const std::filesystem::path partial = root_ / (manifest_.build.toStdString() + ".partial");
    const std::filesystem::path final = root_ / manifest_.build.toStdString();
    std::error_code ignored;
    // Past the last file. The manifest is written only now, so a partial folder that has one also
    // holds its listed files, fonts aside.
    if (index == manifest_.files.size()) {
        if (!writeFile(partial / "motion-files.json", manifest_.bytes)) {
            std::filesystem::remove_all(partial, ignored);
            return finish({}, "could not write the runtime");
        }
        // A rename cannot replace a folder that has content, so an earlier folder of this build
        // goes first. Both names lie directly under the root, so the build moves as a whole.
        std::filesystem::remove_all(final, ignored);
        std::error_code moved;
        std::filesystem::rename(partial, final, moved);
        if (moved) {
            std::filesystem::remove_all(partial, ignored);
            return finish({}, "could not install the runtime");
        }
        return finish(manifest_.build, {});
    }
    const QString path = manifest_.files[index];
    if (path.startsWith("fonts/")) return fetchFile(index + 1);
    get(path, [this, index, path, partial](QByteArray bytes, QString error) {
        std::error_code ignored;
        // The digest is checked before anything is written. at() finds its key because
        // parseManifest stored a digest for each file outside "fonts/".
        if (error.isEmpty() &&
            QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex() != manifest_.sha256.at(path))
            error = path + " does not match its SHA-256";
        if (error.isEmpty() && !writeFile(partial / path.toStdString(), bytes))
            error = "could not write " + path;
        if (!error.isEmpty()) {
            std::filesystem::remove_all(partial, ignored);
            return finish({}, error);
        }
        fetchFile(index + 1);
    });
}

// The callback runs from a local, and no member is read after it returns.
void MotionRuntimeUpdate::finish(QString build, QString error) {
    if (auto done = std::move(done_)) done(std::move(build), std::move(error));
}

bool MotionRuntimeUpdate::updating() {
    return updateRunning;
}

QCoro::Task<> MotionRuntimeUpdate::updateInstalled(UserDefaults& defaults, QUrl base, std::filesystem::path root,
                                                   std::filesystem::path builtIn) {
    if (updateRunning) co_return;
    updateRunning = true;
    // Resets the flag on each way out of the coroutine, early returns and exceptions included.
    struct Clear {
        ~Clear() { updateRunning = false; }
    } clear;
    // The settings object may be destroyed while the download is awaited; this pointer then turns
    // null and is tested before the write.
    QPointer<UserDefaults> settings(&defaults);

    // Older builds and interrupted downloads go; the build in use and the fetched extras stay.
    const QString installed = defaults.string(QStringLiteral("motionRuntimeBuild"));
    std::error_code ignored;
    std::filesystem::create_directories(root, ignored);
    for (const auto& entry : std::filesystem::directory_iterator(root, ignored)) {
        const QString name = QString::fromStdString(entry.path().filename().string());
        if (name == QLatin1String("extra") || (!installed.isEmpty() && name == installed)) continue;
        std::filesystem::remove_all(entry.path(), ignored);
    }

    std::optional<std::filesystem::path> inUse;
    if (!installed.isEmpty() && KVScheme::plainName(installed) &&
        std::filesystem::is_regular_file(root / installed.toStdString() / "shell.html"))
        inUse = root / installed.toStdString();
    else if (std::filesystem::is_regular_file(builtIn / "shell.html"))
        inUse = builtIn;
    // Read from the folder's manifest rather than the setting. Without a manifest it is empty,
    // matches no offered build, and the server's build is downloaded.
    const QString current = inUse ? MotionOverlay::runtimeBuild(*inUse).value_or(QString()) : QString();

    struct Outcome {
        QString build, error;
        std::optional<qint64> core;
    };
    auto outcome = std::make_shared<Outcome>();
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> finished = promise->future();
    promise->start();
    // The manager and the update live in the coroutine's frame, so they last through the wait
    // below. Declared second, the update is destroyed before the manager it uses.
    QNetworkAccessManager network;
    MotionRuntimeUpdate update(&network, base, root, current);
    update.run([outcome, promise, &update](QString build, QString error) {
        outcome->build = std::move(build);
        outcome->error = std::move(error);
        outcome->core = update.manifest_.core;
        promise->finish();
    });
    co_await finished;
    if (!outcome->error.isEmpty()) {
        log(QStringLiteral("no new build: %1").arg(outcome->error));
        co_return;
    }
    if (outcome->build.isEmpty()) {
        log(QStringLiteral("build %1 is the one in use").arg(current));
        co_return;
    }
    if (!settings) co_return;
    QString previous = installed;
    // Serves the log line alone: the build of the setting, else the built-in one's, else "none".
    if (previous.isEmpty()) previous = MotionOverlay::runtimeBuild(builtIn).value_or(QStringLiteral("none"));
    // From here on the new build is the one chosen as in use. A replaced build of another name
    // stays on disk until the sweep of the next call.
    settings->setValue(QStringLiteral("motionRuntimeBuild"), outcome->build);
    log(QStringLiteral("build %1 (core %2) downloaded, replacing %3")
            .arg(outcome->build, outcome->core ? QString::number(*outcome->core) : QStringLiteral("?"),
                 previous));
}

}  // namespace kestrune
