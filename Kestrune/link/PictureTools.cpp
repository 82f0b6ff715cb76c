// The tools that work on a picture clip of the open project.

#include "Kestrune/link/CollagePieces.h"
#include "Kestrune/link/DeviceTools.h"
#include "Kestrune/link/RunDetached.h"

#include "Kestrune/storage/ProjectStore.h"

namespace kestrune {

namespace {

/// More crops than this in one call would only flood the answer.
constexpr qsizetype maxBoxes = 16;

}  // namespace

QCoro::Task<QJsonArray> DeviceTools::cropPicture(ProjectStore& store, const QString& clip,
                                                 const ToolArguments& args) {
    checkProject(store, args);
    const QMap<QString, QString> files = store.clipFiles();
    if (clip.isEmpty() || !files.contains(clip))
        throw ToolError(QStringLiteral("no picture \"") + clip +
                        QStringLiteral("\" in this project (list_media)"));

    std::vector<CollagePieces::Rect> boxes;
    const QJsonValue given = args.object.value("boxes");
    const QJsonArray list = given.isArray() ? given.toArray() : QJsonArray();
    bool allArrays = std::all_of(list.begin(), list.end(), [](const QJsonValue& v) { return v.isArray(); });
    if (allArrays) {
        for (const QJsonValue& entry : list) {
            const QJsonArray box = entry.toArray();
            const bool numbers =
                box.size() == 4 &&
                std::all_of(box.begin(), box.end(), [](const QJsonValue& v) { return v.isDouble(); });
            if (!numbers || !(box[0].toDouble() < box[2].toDouble()) ||
                !(box[1].toDouble() < box[3].toDouble()))
                throw ToolError(QStringLiteral("each box is [x0, y0, x1, y1]"));
            boxes.push_back({box[0].toDouble(), box[1].toDouble(), box[2].toDouble() - box[0].toDouble(),
                             box[3].toDouble() - box[1].toDouble()});
        }
    }
    if (qsizetype(boxes.size()) > maxBoxes)
        throw ToolError(QStringLiteral("give at most %1 boxes at a time").arg(maxBoxes));

    auto work = [file = std::filesystem::path(files.value(clip).toStdString()), boxes] {
        return CollagePieces::crop(file, boxes, 1536);
    };

    const std::vector<std::vector<std::uint8_t>> crops = co_await runDetached(work);
    QJsonArray blocks;
    for (const std::vector<std::uint8_t>& png : crops) blocks.append(pngBlock(png));
    co_return blocks;
}

}  // namespace kestrune
