/*
 * Holds a draft of the project's title and settings while the settings sheet is open. load()
 * copies both from the store, the setters change only the draft, and save() writes the sheet's
 * fields back. Comparing the draft with the stored settings decides what a save sets off: a remake
 * through the chat, a new render of the existing edit, or nothing more. Signals from the store
 * refresh the view but do not reload the draft, so typed values survive them.
 */
#include "Kestrune/plan/SettingsSheetModel.h"

#include "Kestrune/agent/ChatSession.h"
#include "Kestrune/storage/AppServices.h"
#include "Kestrune/storage/ProjectLibrary.h"
#include "Kestrune/storage/ProjectStore.h"
#include "KestruneCore/document/PlanPromptEditing.h"

#include <QPointer>
#include <QTimer>
#include <algorithm>

namespace kestrune {

namespace {

// Custom sizes compared as they would be stored, so that a typed 241 over a stored 240 is no change.
QSize normalizedPixelSize(VideoSettings s) {
    // The settings were passed by value, so only this copy is rounded and the caller's draft keeps
    // what was typed.
    s.customWidth = SettingsSheetModel::normalizedCustomSide(s.customWidth);
    s.customHeight = SettingsSheetModel::normalizedCustomSide(s.customHeight);
    return s.pixelSize();
}

}  // namespace

SettingsSheetModel::SettingsSheetModel(QObject* parent) : QObject(parent) {}

void SettingsSheetModel::setStore(ProjectStore* store) {
    if (store_ == store) return;
    if (store_) disconnect(store_, nullptr, this, nullptr);
    store_ = store;
    if (store_) {
        connect(store_, &ProjectStore::settingsChanged, this, &SettingsSheetModel::changed);
        connect(store_, &ProjectStore::editRevisionChanged, this, &SettingsSheetModel::changed);
        connect(store_, &ProjectStore::titleChanged, this, &SettingsSheetModel::changed);
    }
    emit storeChanged();
    // Fills the draft from the new store. With a null store load() returns at once and the old
    // draft stays.
    load();
}

void SettingsSheetModel::setChat(ChatSession* chat) {
    if (chat_ == chat) return;
    if (chat_) disconnect(chat_, nullptr, this, nullptr);
    chat_ = chat;
    if (chat_) connect(chat_, &ChatSession::workingChanged, this, &SettingsSheetModel::changed);
    emit storeChanged();
    emit changed();
}

void SettingsSheetModel::setLibrary(ProjectLibrary* library) {
    library_ = library;
    emit storeChanged();
}

void SettingsSheetModel::load() {
    if (!store_) return;
    title_ = store_->title();
    s_ = store_->settings();
    emit changed();
}

QString SettingsSheetModel::savedTitle() const {
    return store_ ? store_->title() : QString();
}

// Each generated setter changes the draft alone and signals only on a real change. Custom sides
// are accepted as typed, even out of range, because rounding them here would alter a number while
// the user is still typing it; save() normalizes them.
#define KESTRUNE_SETTER(name, field, type)      \
    void SettingsSheetModel::name(type value) { \
        if (s_.field == value) return;          \
        s_.field = value;                       \
        emit changed();                         \
    }
KESTRUNE_SETTER(setRatio, ratio, const QString&)
KESTRUNE_SETTER(setCustomWidth, customWidth, qint64)
KESTRUNE_SETTER(setCustomHeight, customHeight, qint64)
KESTRUNE_SETTER(setQuality, quality, const QString&)
KESTRUNE_SETTER(setCaptions, captions, bool)
KESTRUNE_SETTER(setNotes, notes, const QString&)
KESTRUNE_SETTER(setWordCaptions, wordCaptions, bool)
KESTRUNE_SETTER(setCaptionStyle, captionStyle, const QString&)
#undef KESTRUNE_SETTER

void SettingsSheetModel::setTitle(const QString& title) {
    if (title_ == title) return;
    title_ = title;
    emit changed();
}

bool SettingsSheetModel::needsRemake() const {
    if (!store_) return false;
    const VideoSettings& stored = store_->settings();
    if (s_.ratio != stored.ratio) return true;
    // The custom size counts only while the custom ratio is chosen, so leftover numbers under 9:16
    // ask for no remake.
    if (s_.ratio == QLatin1String("custom") && normalizedPixelSize(s_) != normalizedPixelSize(stored))
        return true;
    if (s_.captions != stored.captions) return true;
    // Quality, title and word captions are left out on purpose of the comparison: changing them
    // alone does not make this true.
    return s_.notes != stored.notes;
}

bool SettingsSheetModel::showsRemake() const {
    // needsRemake() comes first because it is false without a store, which protects the use of
    // store_ after it.
    return needsRemake() && store_->hasEdit() && !(chat_ && chat_->working());
}

void SettingsSheetModel::save() {
    if (!store_) return;
    // This and the quality check must come before setSettings(). Afterwards the draft and the
    // stored settings would match and both would read false.
    const bool remake = showsRemake();
    const bool qualityChanged = s_.quality != store_->settings().quality;
    // Normalized in the draft too, so the sheet shows the numbers that are stored.
    s_.customWidth = normalizedCustomSide(s_.customWidth);
    s_.customHeight = normalizedCustomSide(s_.customHeight);
    const QString name = QString::fromStdString(PlanPromptEditing::trimmed(title_.toStdString()));
    // A title of spaces only trims to nothing, and the project then keeps the title it has.
    if (!name.isEmpty()) store_->setTitle(name);
    // Only the fields this sheet shows are written, onto the settings as they are now: a beat plan,
    // answers or a prompt that arrived while the sheet was open stay.
    VideoSettings s = store_->settings();
    s.ratio = s_.ratio;
    s.customWidth = s_.customWidth;
    s.customHeight = s_.customHeight;
    s.quality = s_.quality;
    s.captions = s_.captions;
    s.notes = s_.notes;
    s.wordCaptions = s_.wordCaptions;
    s.captionStyle = s_.captionStyle;
    store_->setSettings(s);
    store_->save();
    emit closed();
    // A remake takes precedence over a render. Going from standard to 4k alone queues the existing
    // edit for rendering, while the same change together with new notes sends only the remake
    // message.
    if (remake) {
        if (chat_) chat_->sendMessage(remakeMessage);
    } else if (qualityChanged && store_->hasEdit()) {
        if (RenderQueueService* queue = AppServices::shared().renderQueue) queue->renderLatest(*store_);
    }
    emit changed();
}

void SettingsSheetModel::deleteVideo() {
    if (!store_) return;
    // Copied before the sheet closes and the project goes, so the deletion does not depend on the
    // store still being there.
    const QString name = store_->name();
    emit closed();
    if (library_) library_->deleteProject(name);
}

QString SettingsSheetModel::presetBlurb(const QString& ratio) {
    if (ratio == QLatin1String("4:5")) return QStringLiteral("Instagram and Facebook feed posts.");
    if (ratio == QLatin1String("1:1")) return QStringLiteral("Square, for feeds.");
    if (ratio == QLatin1String("16:9")) return QStringLiteral("Landscape, for YouTube.");
    if (ratio == QLatin1String("custom")) return QStringLiteral("Any width and height, in pixels.");
    // Reached by 9:16 and by any ratio not listed above.
    return QStringLiteral("Vertical, for Reels, TikTok and Shorts.");
}

qint64 SettingsSheetModel::normalizedCustomSide(qint64 side) {
    // Clamps first, then clears the lowest bit to make the side even: 100 gives 240, 1081 gives
    // 1080 and 5000 gives 4096. Both limits are even, so the second step cannot leave the range.
    return std::clamp<qint64>(side, 240, 4096) & ~qint64(1);
}

QSizeF SettingsSheetModel::presetOutline(const QString& ratio, qint64 customWidth, qint64 customHeight) {
    // These 9 by 16 values stay in force when the ratio text holds no usable number.
    double w = 9, h = 16;
    if (ratio == QLatin1String("custom")) {
        // At least 1, so an empty or negative side cannot bring the longer side to zero.
        w = double(std::max<qint64>(1, customWidth));
        h = double(std::max<qint64>(1, customHeight));
    } else {
        QList<double> numbers;
        for (const QString& piece : ratio.split(':', Qt::SkipEmptyParts)) {
            bool ok = false;
            const double n = piece.toDouble(&ok);
            if (ok && std::isfinite(n)) numbers.append(n);
        }
        if (!numbers.isEmpty()) {
            // A text with a single number gives the same value twice and so a square.
            w = numbers.first();
            h = numbers.last();
        }
    }
    const double longer = std::max(w, h);
    if (!(longer > 0)) return {8, 8};
    // Scales the longer side to 30: 16:9 has a factor of 1.875 and becomes 30 by 16.875. The
    // minimum of 8 below keeps extreme shapes visible, so a custom 4096 by 240 becomes 30 by 8
    // instead of about 30 by 1.8.
    const double k = 30 / longer;
    return {std::max(8.0, w * k), std::max(8.0, h * k)};
}

QVariantList SettingsSheetModel::presets() {
    QVariantList out;
    for (const char* r : {"9:16", "4:5", "1:1", "16:9", "custom"}) {
        const QString ratio = QString::fromLatin1(r);
        out.append(
            QVariantMap{{"ratio", ratio}, {"label", ratio == "custom" ? QStringLiteral("Custom") : ratio}});
    }
    return out;
}

QVariantList SettingsSheetModel::qualities() {
    // The value is what setQuality() takes and save() stores, while label and blurb are only for
    // show. Renaming a value would leave projects that already store it without a matching entry.
    return {
        QVariantMap{{"value", "draft"}, {"label", "720p"}, {"blurb", "Draft · renders fastest"}},
        QVariantMap{{"value", "standard"}, {"label", "1080p"}, {"blurb", "Full HD"}},
        QVariantMap{{"value", "1440"}, {"label", "1440p"}, {"blurb", "2K · sharper, bigger file"}},
        QVariantMap{{"value", "4k"}, {"label", "4K"}, {"blurb", "Ultra HD · slowest render, biggest file"}},
    };
}

}  // namespace kestrune
