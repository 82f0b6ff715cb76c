/*
 * Turns the library's summaries into maps for video cards, built anew at each read with nothing
 * cached. pickerVideos and frame both start from videos(), so a video left out there is missing
 * from all three.
 */
#include "Kestrune/home/ExploreVideos.h"

#include "Kestrune/home/ProjectsBrowserModel.h"
#include "Kestrune/home/SidebarModel.h"
#include "Kestrune/storage/ProjectLibrary.h"

#include <algorithm>

namespace kestrune {

ExploreVideos::ExploreVideos(ProjectLibrary& library, QObject* parent)
    : QObject(parent), library_(&library), now_([] { return QDateTime::currentDateTimeUtc(); }) {
    // Bindings read again when the library's summaries change; the passing of time emits nothing
    // here, so an age in "detail" stays as it was read.
    connect(&library, &ProjectLibrary::summariesChanged, this, &ExploreVideos::changed);
}

QVariantList ExploreVideos::videos() const {
    QVariantList out;
    if (!library_) return out;
    // Read once, so the ages in one list are all measured from the same moment.
    const QDateTime now = now_();
    for (const ProjectSummary& s : library_->summaries()) {
        if (!ProjectsBrowserModel::counted(s)) continue;
        out.append(QVariantMap{
            {"name", s.name},
            {"title", s.title == QLatin1String("Untitled video") ? QStringLiteral("New video") : s.title},
            {"detail", SidebarModel::subtitle(s.versions, s.clips, s.updated, now)},
            {"folder", QString()},
            {"thumb", s.thumb ? QUrl::fromLocalFile(*s.thumb) : QUrl()},
            {"latestRender", s.latestRender ? QUrl::fromLocalFile(*s.latestRender) : QUrl()},
            {"updated", s.updated},
        });
    }
    return out;
}

QVariantList ExploreVideos::pickerVideos() const {
    QVariantList out = videos();
    std::stable_sort(out.begin(), out.end(), [](const QVariant& a, const QVariant& b) {
        return a.toMap().value("updated").toDateTime() > b.toMap().value("updated").toDateTime();
    });
    return out;
}

QUrl ExploreVideos::frame() const {
    for (const QVariant& v : videos()) {
        const QUrl thumb = v.toMap().value("thumb").toUrl();
        if (!thumb.isEmpty()) return thumb;
    }
    // An empty URL tells the caller that no listed video has a thumbnail.
    return {};
}

}  // namespace kestrune
