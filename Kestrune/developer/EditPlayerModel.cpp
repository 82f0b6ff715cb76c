/*
 * Presents the current edit and its latest render to a view, and starts a new render or a copy of
 * the movie on request. Signals of the render queue and of the followed store both end in changed,
 * after which the getters ask those two again. The queue stays the same for the model's life,
 * while the store is replaced whenever the library's current project changes. A save runs as a
 * coroutine and reports through saved_ and its own signal.
 */
#include "Kestrune/developer/EditPlayerModel.h"

#include "Kestrune/export/Exporter.h"
#include "Kestrune/export/PhotoLibrary.h"
#include "Kestrune/storage/FileOps.h"
#include "Kestrune/storage/ProjectLibrary.h"
#include "Kestrune/storage/ProjectStore.h"

#include <QCoroTask>
#include <exception>

namespace kestrune {

EditPlayerModel::EditPlayerModel(ProjectLibrary& library, Exporter& queue, QObject* parent)
    : QObject(parent), library_(library), queue_(&queue) {
    follow();
    connect(&library_, &ProjectLibrary::currentChanged, this, [this] {
        follow();
        emit changed();
    });
    for (auto signal : {&Exporter::progressChanged, &Exporter::lastChanged, &Exporter::latestChanged,
                        &Exporter::errorChanged})
        connect(&queue, signal, this, &EditPlayerModel::changed);
}

void EditPlayerModel::follow() {
    if (store_) disconnect(store_, nullptr, this, nullptr);
    store_ = &library_.current();
    connect(store_, &ProjectStore::editRevisionChanged, this, &EditPlayerModel::changed);
}

QString EditPlayerModel::titleFor(const ProjectStore& store, const QByteArray* bytes) {
    if (!bytes) return QStringLiteral("Edit");
    try {
        const EditDocument doc = store.decodeEdit(*bytes);
        return QStringLiteral("%1 s \u00b7 %2 pieces").arg(doc.duration(), 0, 'f', 1).arg(qint64(doc.pieces.size()));
    } catch (const std::exception&) {
        return QStringLiteral("Edit");  // the row says no more of a broken edit than that it is one
    }
}

// Values of 30.27 s, -14.04 LUFS and 8.91 s give "30.3 s · -14.0 LUFS · rendered in 8.9 s".
QString EditPlayerModel::figuresFor(const RenderSummary& s) {
    return QStringLiteral("%1 s \u00b7 %2 LUFS \u00b7 rendered in %3 s")
        .arg(s.seconds, 0, 'f', 1)
        .arg(s.lufs, 0, 'f', 1)
        .arg(s.renderSeconds, 0, 'f', 1);
}

bool EditPlayerModel::hasEdit() const { return store_ && store_->hasEdit(); }

QString EditPlayerModel::title() const {
    if (!store_) return QStringLiteral("Edit");
    bool ok = false;
    const QByteArray bytes = FileOps::readAll(store_->editFilePath(), &ok);
    // A failed read is passed on as null, which gives the plain "Edit" title.
    return titleFor(*store_, ok ? &bytes : nullptr);
}

bool EditPlayerModel::rendering() const { return queue_ && queue_->rendering(); }
double EditPlayerModel::progress() const { return queue_ ? queue_->progressValue() : 0; }

QUrl EditPlayerModel::latest() const {
    // The empty URL given when there is no movie is invalid, which turns canSave off.
    if (!queue_ || !queue_->latest()) return {};
    return QUrl::fromLocalFile(*queue_->latest());
}

QString EditPlayerModel::error() const { return queue_ ? queue_->errorText() : QString(); }

QString EditPlayerModel::figures() const {
    if (!queue_ || !queue_->last() || !queue_->latest()) return {};
    return figuresFor(*queue_->last());
}

void EditPlayerModel::renderAgain() {
    if (!queue_ || !store_ || rendering()) return;
    // Forget before asking: the edit is the same one, and the queue must no longer hold it as
    // rendered when renderLatest runs.
    queue_->forgetLatestEdit();
    queue_->renderLatest(*store_);
}

void EditPlayerModel::save() {
    if (!queue_ || !queue_->latest()) return;
    QString title = store_ ? store_->title().trimmed() : QString();
    // The lambda object is gone once save returns, while the coroutine may still be waiting. So
    // what it needs comes in as parameters, which the coroutine copies, and nothing is captured.
    auto run = [](QPointer<EditPlayerModel> self, QString movie, QString name) -> QCoro::Task<> {
        QString result;
        try {
            auto copy = PhotoLibrary::saveVideoToPhotos(movie, name);
            co_await copy;
            result = QStringLiteral("Saved to your Videos folder");
        } catch (const std::exception& e) {
            result = QString::fromStdString(e.what());
        }
        // The model may have been destroyed during the wait; the QPointer is then null.
        if (!self) co_return;
        self->saved_ = result;
        emit self->savedChanged();
    };
    run(this, *queue_->latest(), title).then([] {});
}

}  // namespace kestrune
