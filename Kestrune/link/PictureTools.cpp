// The tools that work on a picture clip of the open project.

#include "Kestrune/link/AssetDownload.h"
#include "Kestrune/link/CollagePieces.h"
#include "Kestrune/link/DeviceTools.h"
#include "Kestrune/link/RunDetached.h"

#include "Kestrune/storage/AppServices.h"
#include "Kestrune/storage/ProjectStore.h"
#include "KestruneCore/document/ProjectAnalysis.h"

#include <QJsonDocument>
#include <QSet>

namespace kestrune {

namespace {

/// More crops than this in one call would only flood the answer.
constexpr qsizetype maxBoxes = 16;
/// Ready cut-outs are pictures: larger bodies are given up while they stream.
constexpr qint64 largestCleanPiece = 60'000'000;

/// A box argument: exactly four numbers with x0 < x1 and y0 < y1.
std::optional<CollagePieces::Rect> boxOf(const QJsonValue& value) {
    // Turns corners into origin and size: [10, 20, 110, 70] gives x 10, y 20, width 100, height
    // 50. Numbers written as strings are refused, and so is a box with no width or height. The
    // picture's own size isn't known here, so it isn't compared.
    if (!value.isArray()) return std::nullopt;
    const QJsonArray box = value.toArray();
    if (box.size() != 4 ||
        !std::all_of(box.begin(), box.end(), [](const QJsonValue& v) { return v.isDouble(); }))
        return std::nullopt;
    const double x0 = box[0].toDouble(), y0 = box[1].toDouble(), x1 = box[2].toDouble(),
                 y1 = box[3].toDouble();
    if (!(x0 < x1) || !(y0 < y1)) return std::nullopt;
    return CollagePieces::Rect{x0, y0, x1 - x0, y1 - y0};
}

QString pictureFile(const ProjectStore& store, const QString& clip) {
    const QMap<QString, QString> files = store.clipFiles();
    // Throwing here ends the tool call with a message that points to list_media, before any
    // download or cutting has begun.
    if (clip.isEmpty() || !files.contains(clip))
        throw DeviceTools::ToolError(QStringLiteral("no picture \"") + clip +
                                     QStringLiteral("\" in this project (list_media)"));
    return files.value(clip);
}

}  // namespace

// Checks all arguments first, then downloads, cuts, imports and waits for the analysis. The
// project can close during any wait, so after the first one it is reached only through the guarded
// pointer, tested again each time. The clip and args references are also read after waits, so the
// caller must keep them alive until the task ends.
QCoro::Task<QJsonArray> DeviceTools::cutPieces(ProjectStore& openStore, const QString& clip,
                                               const ToolArguments& args) {
    checkProject(openStore, args);
    QPointer<ProjectStore> store(&openStore);
    const QString file = pictureFile(openStore, clip);

    // No "pieces" argument counts as an empty list, not as an error; the backdrop can still be
    // asked for.
    const QList<QJsonObject> given = args.objects("pieces").value_or(QList<QJsonObject>());
    if (given.size() > maxBoxes)
        throw ToolError(QStringLiteral("give at most %1 pieces at a time").arg(maxBoxes));
    std::vector<CollagePieces::Piece> pieces;
    for (const QJsonObject& object : given) {
        const QJsonValue name = object.value("name");
        const std::optional<CollagePieces::Rect> box = boxOf(object.value("box"));
        if (!name.isString() || !box)
            throw ToolError(QStringLiteral("each piece needs a name and a box [x0, y0, x1, y1]"));
        CollagePieces::Piece piece;
        piece.name = name.toString().toStdString();
        piece.box = *box;
        // Anything but "crop" asks for a cut-out, a missing mode and "clean" included. That is why
        // a clean piece whose download fails can still be cut here.
        piece.cutout = object.value("mode").toString() != u"crop";
        pieces.push_back(std::move(piece));
    }

    // Ready cut-outs, one download after the other; one that doesn't come is cut here instead.
    QSet<QString> failed;
    // given and pieces share their indexes: the loop above adds one piece for each object or
    // throws. Keep it so, or a download would land on the wrong piece.
    for (qsizetype i = 0; i < given.size(); ++i) {
        const QJsonObject& object = given[i];
        if (object.value("mode").toString() != u"clean" || !object.value("url").isString()) continue;
        const QUrl url(object.value("url").toString(), QUrl::StrictMode);
        // An address that doesn't parse or has no scheme is passed over without a note; only a
        // refused address or a failed fetch goes into the failed set.
        if (!url.isValid() || url.scheme().isEmpty()) continue;
        const QString name = object.value("name").toString();
        if (!AssetDownload::isAllowed(url)) {
            failed.insert(name);
            continue;
        }
        const AssetDownload::Response response =
            co_await AssetDownload::fetch(network(), url, largestCleanPiece);
        const std::optional<AssetDownload::MediaType> type = AssetDownload::typeForMime(response.mime);
        const bool picture = !type || type->kind == MediaKind::photo;  // no type given: the decoder decides
        if (response.status != 200 || response.tooLarge || !picture) {
            failed.insert(name);
            continue;
        }
        pieces[std::size_t(i)].clean = std::vector<std::uint8_t>(response.body.begin(), response.body.end());
    }
    if (!store) throw ToolError(QStringLiteral("the project was closed"));

    const bool wantBackdrop = args.boolean("backdrop").value_or(true);
    // The work gets copies of the path, the pieces and the flag, so it needs nothing from the
    // project while it runs detached. The pieces are copied, not moved, because the notes below
    // still look them up.
    auto work = [picture = std::filesystem::path(file.toStdString()), pieces, wantBackdrop,
                 subjects = subjects_] {
        return CollagePieces::cut(picture, pieces, wantBackdrop, subjects);
    };
    const CollagePieces::Result result = co_await runDetached(work);
    if (!store) throw ToolError(QStringLiteral("the project was closed"));

    const QString clipSlug = AssetDownload::fileSlug(clip);
    QStringList added;
    QJsonArray entries;
    for (std::size_t i = 0; i < result.cuts.size(); ++i) {
        const CollagePieces::Cut& cut = result.cuts[i];
        const QString name = QString::fromStdString(cut.name);
        QString slug = AssetDownload::fileSlug(name);
        // A name that leaves no slug still gets a usable file name: clip slug "beach" gives
        // "beach-piece".
        if (slug.isEmpty()) slug = QStringLiteral("piece");
        const QByteArray png(reinterpret_cast<const char*>(cut.png.data()), qsizetype(cut.png.size()));
        const std::optional<ImportedClip> saved =
            co_await store->importData(png, clipSlug + u'-' + slug, QStringLiteral("png"));
        if (!saved) throw ToolError(QStringLiteral("couldn't save piece \"") + name + u'"');
        if (!store) throw ToolError(QStringLiteral("the project was closed"));
        added << saved->id;
        // The box goes back as corners, the form the caller gave: x 10 with width 100 ends at 110.
        QJsonObject entry{
            {"name", name},
            {"clip", saved->id},
            {"box", QJsonArray{cut.box.x, cut.box.y, cut.box.x + cut.box.width, cut.box.y + cut.box.height}}};
        if (cut.clean) entry.insert("clean", true);
        if (failed.contains(name))
            entry.insert("note", QStringLiteral("the clean cut-out didn't download: cut here instead"));
        // The first piece of that name decides whether a subject was asked for.
        const auto first = std::find_if(pieces.begin(), pieces.end(),
                                        [&](const CollagePieces::Piece& p) { return p.name == cut.name; });
        // Inserting replaces an earlier "note", so when the download failed and no subject was
        // found either, this text is the one that stays.
        if (!cut.cutout && first != pieces.end() && first->cutout)
            entry.insert("note", QStringLiteral("no subject found in the box: kept as a crop"));
        entries.append(entry);
    }
    QJsonObject answer{{"picture", QJsonObject{{"height", result.height}, {"width", result.width}}},
                       {"pieces", entries}};
    if (result.backdrop) {
        const QByteArray jpeg(reinterpret_cast<const char*>(result.backdrop->data()),
                              qsizetype(result.backdrop->size()));
        const std::optional<ImportedClip> saved =
            co_await store->importData(jpeg, clipSlug + QStringLiteral("-backdrop"), QStringLiteral("jpg"));
        if (!store) throw ToolError(QStringLiteral("the project was closed"));
        // Unlike a piece, a backdrop that can't be saved doesn't fail the call; the answer just
        // has no "backdrop" key.
        if (saved) {
            answer.insert("backdrop", saved->id);
            added << saved->id;
        }
    }
    store->save();
    // Waits for the new clips, backdrop included, with half the usual number of checks but at
    // least one: 9 gives 4, and 1 gives 1 instead of 0.
    const bool stillOpen = co_await waitForAnalysis(store, added, std::max(1, analysisChecks_ / 2));
    if (!stillOpen) throw ToolError(QStringLiteral("the project was closed"));
    // Comes after the wait, so the bundle is built once the new clips have had their time for
    // analysis. The link may be absent, and the tool still answers.
    if (ServerLinkService* link = AppServices::shared().serverLink) link->sendBundle();
    // QJsonObject keeps its keys sorted at every level.
    co_return QJsonArray{textBlock(QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact)))};
}

// Only returns pictures and imports nothing. The project isn't touched after the wait, so no
// guarded pointer is needed here.
QCoro::Task<QJsonArray> DeviceTools::cropPicture(ProjectStore& store, const QString& clip,
                                                 const ToolArguments& args) {
    checkProject(store, args);
    const QString file = pictureFile(store, clip);

    std::vector<CollagePieces::Rect> boxes;
    const QJsonValue given = args.object.value("boxes");
    const QJsonArray list = given.isArray() ? given.toArray() : QJsonArray();
    // True for an empty list too, so missing boxes pass through as none. A single entry that isn't
    // an array, as in [[0, 0, 5, 5], 7], leaves all boxes out instead of throwing.
    bool allArrays = std::all_of(list.begin(), list.end(), [](const QJsonValue& v) { return v.isArray(); });
    if (allArrays) {
        for (const QJsonValue& entry : list) {
            const QJsonArray box = entry.toArray();
            const bool numbers =
                box.size() == 4 &&
                std::all_of(box.begin(), box.end(), [](const QJsonValue& v) { return v.isDouble(); });
            // Equal edges are refused as well: [5, 0, 5, 9] has no width.
            if (!numbers || !(box[0].toDouble() < box[2].toDouble()) ||
                !(box[1].toDouble() < box[3].toDouble()))
                throw ToolError(QStringLiteral("each box is [x0, y0, x1, y1]"));
            boxes.push_back({box[0].toDouble(), box[1].toDouble(), box[2].toDouble() - box[0].toDouble(),
                             box[3].toDouble() - box[1].toDouble()});
        }
    }
    // Tested before the detached work starts, so too long a list costs no decoding.
    if (qsizetype(boxes.size()) > maxBoxes)
        throw ToolError(QStringLiteral("give at most %1 boxes at a time").arg(maxBoxes));

    auto work = [file = std::filesystem::path(file.toStdString()), boxes] {
        return CollagePieces::crop(file, boxes, 1536);
    };

    const std::vector<std::vector<std::uint8_t>> crops = co_await runDetached(work);
    QJsonArray blocks;
    // One block for each crop, in the order they came back; no crops give an empty answer.
    for (const std::vector<std::uint8_t>& png : crops) blocks.append(pngBlock(png));
    co_return blocks;
}

}  // namespace kestrune
