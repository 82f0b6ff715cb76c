/*
 * Turns the open project's clips and analysis records into variant maps and lists for a view, and
 * passes import and erase requests on to the store and the library. One store is followed at a
 * time: its signals are funnelled into changed, and a switch of the current project moves the
 * connections before changed goes out. The getters keep no copies and ask the store again on each
 * read. The static methods need no open project, only the records handed to them.
 */
#include "Kestrune/developer/DeveloperProjectModel.h"

#include "Kestrune/storage/ProjectLibrary.h"
#include "Kestrune/storage/ProjectStore.h"
#include "Kestrune/storage/FileOps.h"

#include <QDir>
#include <QFileInfo>
#include <QCoroTask>
#include <algorithm>

namespace kestrune {

namespace {

QString text(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

DeveloperProjectModel::DeveloperProjectModel(ProjectLibrary& library, QObject* parent)
    : QObject(parent), library_(library) {
    // currentChanged reports only later switches, so the store that is open now is followed by
    // hand.
    follow();
    connect(&library_, &ProjectLibrary::currentChanged, this, [this] {
        // Follow first: slots on changed may read the getters at once and must find the new store
        // behind them.
        follow();
        emit changed();
    });
}

// Moves the connections to the library's current store. The old store is let go first, as
// otherwise it would go on raising changed, and following the same store twice would raise it
// twice per signal. store_ is a QPointer, so it is null here if the old store has been destroyed.
void DeveloperProjectModel::follow() {
    if (store_) disconnect(store_, nullptr, this, nullptr);
    store_ = &library_.current();
    for (auto signal : {&ProjectStore::clipsChanged, &ProjectStore::analysisChanged, &ProjectStore::importingChanged,
                        &ProjectStore::editRevisionChanged, &ProjectStore::titleChanged})
        connect(store_, signal, this, &DeveloperProjectModel::changed);
}

// Without a store these getters fall back to false, 0 or an empty string.
bool DeveloperProjectModel::hasEdit() const { return store_ && store_->hasEdit(); }
int DeveloperProjectModel::importing() const { return store_ ? store_->importing() : 0; }
QString DeveloperProjectModel::folder() const { return store_ ? store_->dir() : QString(); }
QString DeveloperProjectModel::title() const { return store_ ? store_->title() : QString(); }

// A missing pause map or transcript counts as 0. A record of 12.34 s with 3 chunks and no
// transcript gives "12.3 s · 3 chunks · 0 words".
QString DeveloperProjectModel::summary(const ClipAnalysis& a) {
    const qint64 chunks = a.pauses ? qint64(a.pauses->chunks.size()) : 0;
    const qint64 words = a.transcript ? qint64(a.transcript->words.size()) : 0;
    return QStringLiteral("%1 s \u00b7 %2 chunks \u00b7 %3 words").arg(a.duration, 0, 'f', 1).arg(chunks).arg(words);
}

QString DeveloperProjectModel::rotationNote(const ClipAnalysis& a) {
    if (!a.orientation || a.orientation->suggestedExtraRotation == 0) return {};
    return QStringLiteral("Rotation tag looks wrong; turned %1\u00b0").arg(qint64(a.orientation->suggestedExtraRotation));
}

QVariantMap DeveloperProjectModel::row(const ImportedClip& clip, const std::optional<ClipAnalysis>& analysis,
                                       const QString& dir) {
    // Indexed by the enumerator's number, so the order here must match ClipStatus::State, and a
    // new state needs its word here: 0 gives "queued", 3 gives "done".
    static const char* states[] = {"queued", "analyzing", "failed", "done"};
    QVariantMap row{{QStringLiteral("id"), clip.id},
                    {QStringLiteral("state"), QString::fromLatin1(states[int(clip.status.state)])},
                    {QStringLiteral("stage"), clip.status.stage},
                    {QStringLiteral("progress"), clip.status.progress},
                    {QStringLiteral("message"), clip.status.message},
                    {QStringLiteral("summary"), QString()},
                    {QStringLiteral("rotation"), QString()},
                    {QStringLiteral("thumb"), QString()},
                    {QStringLiteral("enabled"), analysis.has_value()}};
    if (!analysis) return row;
    // A record may be present in other states too; the summary and rotation then stay empty, while
    // the thumbnail below is still filled in.
    if (clip.status.state == ClipStatus::State::done) {
        row[QStringLiteral("summary")] = summary(*analysis);
        row[QStringLiteral("rotation")] = rotationNote(*analysis);
    }
    if (!analysis->thumbnails.empty()) {
        const QString relative = text(analysis->thumbnails.front().file);
        // filePath returns an absolute name unchanged, which is why the test below looks at the
        // name from the record and not at the joined path. A file that is absent leaves thumb
        // empty.
        const QString path = QDir(dir).filePath(relative);
        // The record is outside input: its path must stay in the project.
        if (!QFileInfo(relative).isAbsolute() && FileOps::liesIn(path, dir) && QFileInfo(path).isFile())
            row[QStringLiteral("thumb")] = QUrl::fromLocalFile(path).toString();
    }
    return row;
}

QVariantList DeveloperProjectModel::clips() const {
    QVariantList rows;
    if (!store_) return rows;
    for (const ImportedClip& clip : store_->clips()) rows.append(row(clip, store_->clipAnalysis(clip.id), store_->dir()));
    return rows;
}

QVariantMap DeveloperProjectModel::details(const ClipAnalysis& a) {
    QVariantList chunks, labels, timings, spans, db;
    // The pause map needs both parts. With only one of them these lists stay empty and hasPauseMap
    // is false, though hop or threshold below still carries that part's value.
    if (a.envelope && a.pauses) {
        for (const auto& c : a.pauses->chunks) {
            chunks.append(QVariantMap{
                {QStringLiteral("range"), QStringLiteral("%1\u2013%2").arg(c.a, 0, 'f', 2).arg(c.b, 0, 'f', 2)},
                {QStringLiteral("text"), c.text && !c.text->empty() ? text(*c.text) : QStringLiteral("\u2014")}});
            spans.append(QVariantList{c.a, c.b});
        }
        for (const float level : a.envelope->db) db.append(double(level));
    }
    QString faces, orientation;
    if (a.faces) {
        // Only samples whose w holds a value count: 7 such among 10 give "7 of 10 samples have a
        // face".
        const auto found = std::count_if(a.faces->samples.begin(), a.faces->samples.end(),
                                         [](const FaceSample& s) { return s.w.has_value(); });
        faces = QStringLiteral("%1 of %2 samples have a face (%3\u00d7%4)")
                    .arg(qint64(found))
                    .arg(qint64(a.faces->samples.size()))
                    .arg(a.faces->frameWidth)
                    .arg(a.faces->frameHeight);
    }
    if (a.orientation) {
        QStringList rolls;
        // Whole degrees: rolls of 1.6 and -88.3 read "2° -88°".
        for (const double roll : a.orientation->faceRollsDegrees) rolls << QStringLiteral("%1\u00b0").arg(roll, 0, 'f', 0);
        orientation = QStringLiteral("Tagged %1\u00b0, face roll ").arg(qint64(a.orientation->taggedDegrees)) + rolls.join(' ');
    }
    for (const LabelFrame& frame : a.labels) {
        QStringList words;
        for (const OCRWord& w : frame.words) words << text(w.w);
        labels.append(QVariantMap{
            {QStringLiteral("heading"),
             QStringLiteral("t %1 s \u00b7 sharpness %2").arg(frame.t, 0, 'f', 2).arg(qint64(frame.sharpness))},
            {QStringLiteral("words"), words.join(' ')}});
    }
    for (const auto& [key, seconds] : a.timings)  // a std::map: sorted by key
        timings.append(QVariantMap{{QStringLiteral("key"), text(key)},
                                   {QStringLiteral("value"), QStringLiteral("%1 s").arg(seconds, 0, 'f', 2)}});
    return {{QStringLiteral("id"), text(a.id)},
            {QStringLiteral("hasPauseMap"), bool(a.envelope && a.pauses)},
            {QStringLiteral("hop"), a.envelope ? a.envelope->hop : 0.0},
            {QStringLiteral("db"), db},
            {QStringLiteral("threshold"), a.pauses ? double(a.pauses->thresholdDb) : 0.0},
            {QStringLiteral("spans"), spans},
            {QStringLiteral("duration"), a.duration},
            {QStringLiteral("chunks"), chunks},
            {QStringLiteral("faces"), faces},
            {QStringLiteral("orientation"), orientation},
            {QStringLiteral("labels"), labels},
            {QStringLiteral("timings"), timings}};
}

QVariantMap DeveloperProjectModel::clipDetails(const QString& id) const {
    if (!store_) return {};
    const std::optional<ClipAnalysis> analysis = store_->clipAnalysis(id);
    return analysis ? details(*analysis) : QVariantMap();
}

void DeveloperProjectModel::importVideos(const QList<QUrl>& files) {
    if (files.isEmpty() || !store_) return;
    QStringList paths;
    for (const QUrl& url : files)
        if (url.isLocalFile()) paths << url.toLocalFile();
    if (paths.isEmpty()) return;
    // The task is not awaited; the empty continuation drops its result, and what changes in the
    // project arrives through the store's signals.
    store_->importPickerItems(paths).then([] {});
}

void DeveloperProjectModel::clearAll(bool includingSettings) { library_.eraseEverything(includingSettings); }

}  // namespace kestrune
