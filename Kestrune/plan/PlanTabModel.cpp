/*
 * Backs the plan tab: it derives the tab's texts and flags from the project and writes the user's
 * choices back. The derived getters keep no cache; they read the store or a shared catalog when
 * asked, and signals forwarded from those sources tell the view to ask again. A write copies the
 * settings, edits the copy, hands it to setSettings() and saves. The prompt differs: it lives in
 * prompt_ while it is typed and reaches the store through commitPrompt(). Without a store, getters
 * fall back to defaults and writers do nothing.
 */
#include "Kestrune/plan/PlanTabModel.h"

#include "Kestrune/agent/ChatSession.h"
#include "Kestrune/catalogs/CaptionCatalog.h"
#include "Kestrune/catalogs/VideoStyleCatalog.h"
#include "Kestrune/export/Exporter.h"
#include "Kestrune/mystyle/MyStyleStore.h"
#include "Kestrune/storage/ProjectStore.h"
#include "KestruneCore/document/PlanPromptEditing.h"

#include <QFileInfo>
#include <QTimer>
#include <cmath>

namespace kestrune {

namespace {

// Adds a plain "s" for every count but one, so 0 and 2 give "0 videos" and "2 videos". It suits
// only words with a regular plural.
QString counted(int n, const char* word) {
    return QStringLiteral("%1 %2%3").arg(n).arg(QLatin1String(word)).arg(n == 1 ? "" : "s");
}

}  // namespace

PlanTabModel::PlanTabModel(QObject* parent) : QObject(parent) {
    // Versions belong to the shared exporter, not to the store, so remake() has its own signal and
    // setStore() does not need to emit it.
    versionsConnection_ =
        connect(&Exporter::shared(), &Exporter::versionsChanged, this, &PlanTabModel::remakeChanged);
    connect(&CaptionCatalog::shared(), &CaptionCatalog::stylesChanged, this, &PlanTabModel::changed);
    connect(&VideoStyleCatalog::shared(), &VideoStyleCatalog::stylesChanged, this, &PlanTabModel::changed);
    connect(&MyStyleStore::shared(), &MyStyleStore::cardChanged, this, &PlanTabModel::changed);
}

PlanTabModel::~PlanTabModel() = default;

void PlanTabModel::setStore(ProjectStore* store) {
    if (store_ == store) return;
    // Drops all connections from the old store to this model, the lambda below included, because
    // that one is connected with this model as its context.
    if (store_) disconnect(store_, nullptr, this, nullptr);
    store_ = store;
    if (store_) {
        // The prompt is brought up to date before changed goes out, so that a view reacting to
        // changed already reads the new text.
        connect(store_, &ProjectStore::settingsChanged, this, [this] {
            storedPromptChanged();
            emit changed();
        });
        connect(store_, &ProjectStore::clipsChanged, this, &PlanTabModel::changed);
        connect(store_, &ProjectStore::analysisChanged, this, &PlanTabModel::changed);
        // Remembered before the first settings signal can arrive, so that storedPromptChanged()
        // compares with this store's prompt and not with the previous project's.
        lastStoredPrompt_ = store_->settings().prompt;
        setPrompt(lastStoredPrompt_);
    }
    emit storeChanged();
    emit changed();
}

void PlanTabModel::setChat(ChatSession* chat) {
    if (chat_ == chat) return;
    if (chat_) disconnect(chat_, nullptr, this, nullptr);
    chat_ = chat;
    if (chat_) connect(chat_, &ChatSession::workingChanged, this, &PlanTabModel::workingChanged);
    emit chatChanged();
    // The new chat may be busy where the old one was idle, or the other way round, so working()
    // has to be read again.
    emit workingChanged();
}

// Changes only the text on show. The equality check also ends the round trip when a two-way
// binding writes the same text back.
void PlanTabModel::setPrompt(const QString& prompt) {
    if (prompt_ == prompt) return;
    prompt_ = prompt;
    emit promptChanged();
}

void PlanTabModel::setPromptEditing(bool editing) {
    if (promptEditing_ == editing) return;
    // Cleared before the commit below, so that a settings signal raised by the commit sees the
    // edit as finished and the field can take the trimmed text.
    promptEditing_ = editing;
    emit promptEditingChanged();
    if (!editing) commitPrompt();
}

void PlanTabModel::storedPromptChanged() {
    const QString stored = store_->settings().prompt;
    // settingsChanged also fires for other fields, such as a toggle. Without this check, such a
    // change would replace text that was typed but not yet stored.
    if (stored == lastStoredPrompt_) return;
    lastStoredPrompt_ = stored;
    // While the user edits, the field keeps their text; otherwise the stored prompt shows.
    setPrompt(QString::fromStdString(
        PlanPromptEditing::keptText(promptEditing_, prompt_.toStdString(), stored.toStdString())));
}

bool PlanTabModel::hasClips() const {
    return store_ && !store_->clips().isEmpty();
}

QString PlanTabModel::firstClipFile() const {
    return hasClips() ? store_->clips().first().file : QString();
}

QString PlanTabModel::footageTitle() const {
    if (!hasClips()) return QStringLiteral("No media yet");
    int counts[3] = {0, 0, 0};
    // The clip kind is used as an index, so its values must stay 0 to 2 in the order of the words
    // below: video, photo, recording. mediaGroups() and kindWord() depend on the same order.
    for (const ImportedClip& clip : store_->clips()) ++counts[int(clip.kind())];
    static const char* words[] = {"video", "photo", "recording"};
    QStringList parts;
    for (int k = 0; k < 3; ++k)
        if (counts[k] > 0) parts.append(counted(counts[k], words[k]));
    return parts.join(QStringLiteral(", "));
}

QString PlanTabModel::footageSubtitle() const {
    if (!hasClips()) return QStringLiteral("Add videos, photos or a recording");
    // Clips without an analysis record are skipped, so while analysis runs this is a partial sum
    // that grows with each analysisChanged.
    double total = 0;
    for (const ImportedClip& clip : store_->clips())
        if (const auto record = store_->clipAnalysis(clip.id)) total += record->duration;
    // Written as a negated comparison so that a NaN total also lands here and not in the time
    // text.
    if (!(total > 0)) return QStringLiteral("Getting ready…");
    return minutesSecondsText(total);
}

QString PlanTabModel::minutesSecondsText(double seconds) {
    if (!std::isfinite(seconds)) seconds = 0;
    // The clamp comes before the rounding because llround has no defined result for values outside
    // its integer range. Rounding comes before the split into minutes and seconds: 59.6 becomes 60
    // and shows as 1:00, not 0:60, and 125 shows as 2:05.
    const qint64 whole = qint64(std::llround(std::clamp(seconds, 0.0, 1e9)));
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

bool PlanTabModel::questionsOpen() const {
    if (!store_) return true;
    const VideoSettings& s = store_->settings();
    // The three answers are optional values, so one unset answer is enough to keep the questions
    // open.
    return !s.kind || !s.targetSeconds || !s.finish;
}

bool PlanTabModel::hasBeatPlan() const {
    return store_ && store_->settings().beatPlan.has_value();
}
bool PlanTabModel::autoTrim() const {
    // Without a store this reads as on, unlike findImages(), which reads as off.
    return store_ ? store_->settings().autoTrim : true;
}
bool PlanTabModel::findImages() const {
    return store_ && store_->settings().findImages;
}

void PlanTabModel::setToggle(Toggle toggle, bool on) {
    if (!store_) return;
    VideoSettings s = store_->settings();
    (toggle == Toggle::autoTrim ? s.autoTrim : s.findImages) = on;
    s.planUpdated = QDateTime::currentDateTimeUtc();
    store_->setSettings(s);
    store_->save();
    emit changed();
}

bool PlanTabModel::canMake() const {
    // The noMedia setting lets a project without any clip be made.
    return hasClips() || (store_ && store_->settings().noMedia);
}
bool PlanTabModel::remake() const {
    return !Exporter::shared().versions().empty();
}

QString PlanTabModel::makeButtonLabel() const {
    return remake() ? QStringLiteral("Remake with this plan") : QStringLiteral("Make my video");
}

bool PlanTabModel::working() const {
    return chat_ && chat_->working();
}

QString PlanTabModel::styleSubtitle() const {
    if (!store_) return QStringLiteral("None: just your cuts");
    const std::optional<QString>& id = store_->settings().videoStyle;
    // Tested before the catalog lookup, since My Style is the user's own look and its text is
    // fixed here. An unset id compares unequal and moves on to the lookup.
    if (id == QStringLiteral("my-style")) return QStringLiteral("My Style · your own look");
    if (const auto style = VideoStyleCatalog::shared().style(id))
        return style->name + QStringLiteral(" · ") + style->tagline;
    return QStringLiteral("None: just your cuts");
}

QVariant PlanTabModel::videoStyle() const {
    // A variant holding nullptr reaches QML as null, while an empty QVariant would arrive there as
    // undefined.
    if (!store_ || !store_->settings().videoStyle) return QVariant::fromValue(nullptr);
    return *store_->settings().videoStyle;
}

QString PlanTabModel::styleVideo() const {
    const auto style = store_ ? VideoStyleCatalog::shared().style(store_->settings().videoStyle) : std::nullopt;
    return style && style->video ? style->video->toString() : QString();
}

bool PlanTabModel::hasMyStyle() const {
    return MyStyleStore::shared().hasCard();
}

void PlanTabModel::refreshVideoStyles() {
    VideoStyleCatalog::shared().refresh();
}

bool PlanTabModel::wordCaptions() const {
    return store_ && store_->settings().wordCaptions;
}

QString PlanTabModel::captionsSubtitle() const {
    // wordCaptions() is true only with a store, so store_ can be used here without another check.
    // captionCurrent() relies on the same rule.
    return wordCaptions() ? CaptionCatalog::shared().style(store_->settings().captionStyle).name
                          : QStringLiteral("None");
}

QVariantMap PlanTabModel::captionStyle() const {
    // Returns the stored look even while word captions are off; captionCurrent() is the one that
    // depends on the switch.
    return CaptionCatalog::shared().style(store_ ? store_->settings().captionStyle : QString()).toVariant();
}

QVariant PlanTabModel::captionCurrent() const {
    return wordCaptions() ? QVariant(store_->settings().captionStyle) : QVariant();
}

QVariantMap PlanTabModel::clipVariant(const ImportedClip& clip, bool marked) const {
    return {{"id", clip.id},
            {"file", clip.file},
            {"name", QFileInfo(clip.file).completeBaseName()},
            {"kind", kindWord(clip.file)},
            {"marked", marked}};
}

QString PlanTabModel::kindWord(const QString& file) {
    static const char* words[] = {"Video", "Photo", "Audio"};
    return QString::fromLatin1(words[int(mediaKind(file.toStdString()))]);
}

QVariantList PlanTabModel::insertedClips() const {
    QVariantList out;
    if (!store_) return out;
    // The outer loop runs over the plan's ids, so the result keeps the plan's order and not the
    // project's. An id with no matching clip adds nothing.
    for (const QString& id : store_->settings().insertedMedia)
        for (const ImportedClip& clip : store_->clips())
            if (clip.id == id) {
                out.append(clipVariant(clip, true));
                break;
            }
    return out;
}

QString PlanTabModel::customMediaSubtitle() const {
    // Counts the clips found and not the stored ids: with three ids of which one clip is gone, the
    // text says "2 in this plan".
    const qsizetype n = insertedClips().size();
    return n == 0 ? QStringLiteral("From this project's Media, or add new")
                  : QStringLiteral("%1 in this plan").arg(n);
}

QVariantList PlanTabModel::mediaGroups() const {
    QVariantList groups;
    if (!store_) return groups;
    static const char* titles[] = {"Video", "Photos", "Audio"};
    const QStringList& inserted = store_->settings().insertedMedia;
    // One pass per kind keeps the groups in a fixed order and the clips in project order within
    // each. Kinds without clips get no group.
    for (int k = 0; k < 3; ++k) {
        QVariantList clips;
        for (const ImportedClip& clip : store_->clips())
            if (int(clip.kind()) == k) clips.append(clipVariant(clip, inserted.contains(clip.id)));
        if (!clips.isEmpty())
            groups.append(QVariantMap{{"title", QString::fromLatin1(titles[k])}, {"clips", clips}});
    }
    return groups;
}

void PlanTabModel::commitPrompt() {
    if (!store_) return;
    const QString trimmed = QString::fromStdString(PlanPromptEditing::trimmed(prompt_.toStdString()));
    VideoSettings s = store_->settings();
    // Compared after trimming, so added spaces alone neither stamp the plan nor save it.
    if (trimmed == s.prompt) return;
    s.prompt = trimmed;
    s.planUpdated = QDateTime::currentDateTimeUtc();
    store_->setSettings(s);
    store_->save();
}

void PlanTabModel::chooseCaptions(const QVariant& id) {
    if (!store_) return;
    VideoSettings s = store_->settings();
    const bool on = id.isValid() && !id.isNull();
    s.wordCaptions = on;
    // Turning captions off leaves the stored style alone, so the earlier choice is still there
    // afterwards.
    if (on) s.captionStyle = id.toString();
    store_->setSettings(s);
    store_->save();
}

void PlanTabModel::chooseVideoStyle(const QVariant& id) {
    if (!store_) return;
    VideoSettings s = store_->settings();
    if (id.isValid() && !id.isNull())
        s.videoStyle = id.toString();
    else
        s.videoStyle.reset();
    // A style that brings its captions turns them on in its look; none, My Style or a style without
    // captions leaves the caption fields as they were.
    if (const auto style = VideoStyleCatalog::shared().style(s.videoStyle); style && style->captions) {
        s.wordCaptions = true;
        s.captionStyle = *style->captions;
    }
    store_->setSettings(s);
    store_->save();
}

void PlanTabModel::toggleInserted(const QString& clipId) {
    if (!store_) return;
    VideoSettings s = store_->settings();
    QStringList list;
    // Rebuilds the list from the ids whose clips still exist, then toggles. With a, x, b stored
    // and clip x gone, toggling a leaves b, while toggling c gives a, b, c.
    for (const QString& id : s.insertedMedia) {
        const bool exists = std::any_of(store_->clips().begin(), store_->clips().end(),
                                        [&](const ImportedClip& c) { return c.id == id; });
        if (exists) list.append(id);
    }
    if (const qsizetype at = list.indexOf(clipId); at >= 0)
        list.removeAt(at);
    else
        list.append(clipId);
    s.insertedMedia = list;
    s.planUpdated = QDateTime::currentDateTimeUtc();
    store_->setSettings(s);
    store_->save();
}

void PlanTabModel::removeFromPlan(const QString& clipId) {
    if (!store_) return;
    VideoSettings s = store_->settings();
    s.insertedMedia.removeAll(clipId);
    s.planUpdated = QDateTime::currentDateTimeUtc();
    store_->setSettings(s);
    store_->save();
}

void PlanTabModel::addNewMedia(const QString& source) {
    // The sheet closes first; the project screen's picker opens once it has gone.
    QTimer::singleShot(350, this, [this, source] { emit openSource(source); });
}

void PlanTabModel::make() {
    commitPrompt();
}

void PlanTabModel::makeInApp() {
    // Chosen when the button is pressed, from whether the exporter holds a version. The prompt is
    // not committed here, so typed text must already have been stored by make() or by the end of
    // the edit.
    const QString message = remake() ? remakeMessage : makeMessage;
    if (chat_) chat_->sendMessage(message);
    emit madeInApp(message);
}

}  // namespace kestrune
