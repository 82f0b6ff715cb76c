/*
 * Finds one project thumbnail with a person in it and keeps it with its cut-out as a
 * before-and-after pair. A change of the library's summaries starts a search on a worker thread,
 * which tries the thumbnails in order and stops at the first that gives a cut-out. The result
 * comes back through the watcher, whose handler stores the pair. At most one search runs at a
 * time.
 */
#include "Kestrune/home/RemoveBackgroundTile.h"

#include "Kestrune/home/ProjectsBrowserModel.h"
#include "Kestrune/storage/ProjectLibrary.h"
#include "KestruneCore/look/CutoutPreview.h"
#include "KestruneCore/look/PersonMaskSelfie.h"
#include "KestruneCore/media/PhotoLoader.h"

#include <QThread>
#include <QtConcurrent>
#include <cstring>

namespace kestrune {

namespace {

/// Thumbnails are small; a larger file is read no larger than this.
constexpr int largestThumb = 1024;

QImage tileImage(const Bitmap& bitmap) {
    QImage image(bitmap.width, bitmap.height, QImage::Format_RGBA8888);
    // Copied row by row, so the two row layouts need not match; each pixel takes four bytes.
    for (int y = 0; y < bitmap.height; ++y)
        std::memcpy(image.scanLine(y), bitmap.pixel(0, y), static_cast<std::size_t>(bitmap.width) * 4);
    return image;
}

}  // namespace

RemoveBackgroundTile::RemoveBackgroundTile(ProjectLibrary& library, std::shared_ptr<const PersonMask> people,
                                           QObject* parent)
    : QObject(parent), library_(&library), people_(std::move(people)) {
    connect(&library, &ProjectLibrary::summariesChanged, this, [this] {
        emit thumbsChanged();
        loadSample();
    });
    connect(&watcher_, &QFutureWatcher<Sample>::finished, this, [this] {
        const Sample sample = watcher_.result();
        // A search replaces the pictures only when it found a person.
        if (!sample.before.isNull()) {
            before_ = sample.before;
            after_ = sample.after;
            emit sampleChanged();
        }
        emit searchingChanged();
        // Changes that came during the search are made up for by one new search, however many
        // there were: three changes still give one rerun, over the list as it is now.
        if (again_) {
            again_ = false;
            loadSample();
        }
    });
}

RemoveBackgroundTile::~RemoveBackgroundTile() {
    // Blocks until a running search has ended.
    watcher_.waitForFinished();
}

QStringList RemoveBackgroundTile::sampleThumbs(const std::vector<ProjectSummary>& summaries) {
    QStringList out;
    for (const ProjectSummary& s : summaries) {
        if (!ProjectsBrowserModel::counted(s) || !s.thumb) continue;
        out.append(*s.thumb);
        if (out.size() == mostThumbs) break;
    }
    return out;
}

QStringList RemoveBackgroundTile::thumbs() const {
    return library_ ? sampleThumbs(library_->summaries()) : QStringList();
}

void RemoveBackgroundTile::loadSample() {
    // The running search works on its own copy of the file list, so a newer list has to wait for
    // the next one.
    if (watcher_.isRunning()) {
        again_ = true;
        return;
    }
    const QStringList files = thumbs();
    if (files.isEmpty()) return;
    std::shared_ptr<const PersonMask> people = people_;
    watcher_.setFuture(QtConcurrent::run([files, people]() -> Sample {
        QThread::currentThread()->setPriority(QThread::LowPriority);
        std::shared_ptr<const PersonMask> engine = people;
        // Without a mask passed to the constructor, the shared one is fetched here, on the worker
        // thread.
        if (!engine) {
            try {
                engine = PersonMaskSelfie::shared();
            } catch (const std::exception&) {
                return {};  // the loader has said why, once
            }
        }
        for (const QString& file : files) {
            const std::optional<Bitmap> picture = PhotoLoader::thumbnail(file.toStdString(), largestThumb);
            if (!picture) continue;
            const std::optional<Bitmap> cut = CutoutPreview::make(*picture, *engine);
            if (cut) return {tileImage(*picture), tileImage(*cut)};
        }
        // An empty sample leaves the pictures already shown in place.
        return {};
    }));
    emit searchingChanged();
}

}  // namespace kestrune
