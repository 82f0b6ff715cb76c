// The tool that adds a file from the web to the open project.

#include "Kestrune/link/AssetDownload.h"
#include "Kestrune/link/DeviceTools.h"

#include "Kestrune/storage/AppServices.h"
#include "Kestrune/storage/ProjectStore.h"
#include "KestruneCore/document/ProjectAnalysis.h"

#include <QCoroTimer>
#include <QNetworkAccessManager>

namespace kestrune {

namespace {

/// Bodies of this many bytes or more are refused (decimal megabytes).
constexpr qint64 largestAsset = 60'000'000;

}  // namespace

// These are defined here because network_ takes a unique_ptr to QNetworkAccessManager, and
// destroying that needs the complete type, which this file includes.
DeviceTools::~DeviceTools() = default;
DeviceTools::DeviceTools(DeviceTools&&) noexcept = default;
DeviceTools& DeviceTools::operator=(DeviceTools&&) noexcept = default;

// At least one check is kept and the interval is never negative: 0 checks every -5 ms become 1
// check and 0 ms.
void DeviceTools::setAnalysisWait(int checks, std::chrono::milliseconds interval) {
    analysisChecks_ = std::max(1, checks);
    analysisInterval_ = std::max(interval, std::chrono::milliseconds(0));
}

QNetworkAccessManager& DeviceTools::network() {
    if (!network_) network_ = std::make_unique<QNetworkAccessManager>();
    return *network_;
}

// Looks up to `checks` times whether all the ids have an analysis, sleeping after each look that
// finds one missing. False means the project was closed; true can also mean that the checks ran
// out, so the caller has to look for the analysis itself. With 3 checks a second apart it gives up
// after about 3 s.
QCoro::Task<bool> DeviceTools::waitForAnalysis(QPointer<ProjectStore> store, QStringList ids, int checks) {
    for (int check = 0; check < checks; ++check) {
        // The project may be closed during the sleep, so the pointer is tested again on each round
        // before it is used.
        if (!store) co_return false;
        const bool all = std::all_of(ids.begin(), ids.end(),
                                     [&](const QString& id) { return store->clipAnalysis(id).has_value(); });
        if (all) co_return true;
        co_await QCoro::sleepFor(analysisInterval_);
    }
    co_return bool(store);
}

// Checks the address, downloads, stores the file as a clip, waits a while for its analysis and
// describes the result. The store is followed by a QPointer and tested again after the waits,
// since the project can close meanwhile. `args` stays a reference and is read after the download,
// so the caller must keep it alive until the task ends.
QCoro::Task<QJsonArray> DeviceTools::importAsset(ProjectStore& openStore, const ToolArguments& args) {
    checkProject(openStore, args);
    QPointer<ProjectStore> store(&openStore);
    const QUrl url(args.string("url").value_or(QString()), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty())
        throw ToolError(QStringLiteral("give an http(s) url"));
    // Plain http could be read or changed on the way, and would reach services on this computer.
    if (!AssetDownload::isAllowed(url)) throw ToolError(QStringLiteral("give an https url"));

    const QByteArray userAgent("Kestrune/1.0");
    const AssetDownload::Response response =
        co_await AssetDownload::fetch(network(), url, largestAsset, userAgent);
    // The size in this message is written out by hand and has to follow largestAsset.
    if (response.tooLarge) throw ToolError(QStringLiteral("file is over 60 MB"));
    if (response.status == 0 && !response.error.isEmpty())
        throw std::runtime_error(response.error.toStdString());
    // Nothing but 200 is taken: a 404 ends as "download failed (404)", and a 204 or 206 is refused
    // as well.
    if (response.status != 200) throw ToolError(QStringLiteral("download failed (%1)").arg(response.status));
    const std::optional<AssetDownload::MediaType> type = AssetDownload::typeFor(response.mime, url);
    if (!type)
        throw ToolError(QStringLiteral("not a picture, video or audio file (") + response.mime +
                        QStringLiteral(")"));
    if (!store) throw ToolError(QStringLiteral("the project was closed"));

    QString base = AssetDownload::fileSlug(args.string("name").value_or(QString()));
    // A name with no a-z or 0-9 in it leaves an empty slug, just as a missing name does.
    if (base.isEmpty()) base = QStringLiteral("asset");
    const std::optional<ImportedClip> clip =
        co_await store->importData(response.body, base, QString::fromLatin1(type->extension));
    if (!clip) throw ToolError(QStringLiteral("couldn't save the file"));
    if (!store) throw ToolError(QStringLiteral("the project was closed"));

    // A credit "Studio A" with the license "CC0" is kept as "Studio A (CC0)". A license without a
    // credit is ignored.
    if (const std::optional<QString> credit = args.string("credit")) {
        QString line = *credit;
        if (const std::optional<QString> license = args.string("license"))
            line += QStringLiteral(" (") + *license + u')';
        ProjectStore::Credits credits = store->credits();
        credits.insert(clip->id, line);
        store->setCredits(credits);
    }
    // Saving comes before the wait, so the credit is not lost if the project is closed while the
    // analysis runs.
    store->save();

    const QStringList added{clip->id};
    const bool stillOpen = co_await waitForAnalysis(store, added, analysisChecks_);
    if (!stillOpen)
        throw ToolError(QStringLiteral("the project was closed"));
    if (ServerLinkService* link = AppServices::shared().serverLink) link->sendBundle();

    QString text = QStringLiteral("Added ") + clip->id + QStringLiteral(" (") +
                   QString::fromUtf8(rawValue(clip->kind()).data(), qsizetype(rawValue(clip->kind()).size()));
    const std::optional<ClipAnalysis> analysis = store->clipAnalysis(clip->id);
    // The size and length are given when the analysis came in time, for example ", 1920×1080, 12.5
    // s"; a duration of 0 is left out. Otherwise the text says that it is still running, which is
    // not an error.
    if (analysis) {
        text += QString::fromUtf8(", %1\u00d7%2").arg(analysis->media.width).arg(analysis->media.height);
        if (analysis->duration > 0)
            text += QStringLiteral(", ") + fixed(analysis->duration, 1) + QStringLiteral(" s");
    }
    text += u')';
    if (!analysis) text += QStringLiteral("; still being analyzed");
    text += QStringLiteral(". Use it as clip \"") + clip->id + QStringLiteral("\".");
    QJsonArray blocks;
    blocks.append(textBlock(text));
    co_return blocks;
}

}  // namespace kestrune
