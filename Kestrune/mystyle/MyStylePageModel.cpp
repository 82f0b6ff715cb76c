/*
 * Shows the style store to the page and passes the page's actions back to it. The samples and the
 * card are not copied: their getters ask the store on each call, and the store's change signals
 * are sent on as the model's own, so that the page knows when to ask again. Edits leave as small
 * JSON patches through the store's sendCorrection, with MyStyleCorrect making the sheet's values
 * and its patches.
 */
#include "Kestrune/mystyle/MyStylePageModel.h"

#include "Kestrune/mystyle/MyStyleCorrect.h"
#include "Kestrune/mystyle/MyStyleCount.h"
#include "Kestrune/mystyle/MyStyleFolder.h"
#include "Kestrune/mystyle/MyStyleStore.h"

#include <QClipboard>
#include <QGuiApplication>

namespace kestrune {

// The store is held by reference and must outlive the model.
MyStylePageModel::MyStylePageModel(MyStyleStore& store, QObject* parent) : QObject(parent), store_(store) {
    connect(&store_, &MyStyleStore::samplesChanged, this, &MyStylePageModel::samplesChanged);
    connect(&store_, &MyStyleStore::cardChanged, this, &MyStylePageModel::cardChanged);
}

QVariantList MyStylePageModel::samples() const {
    QVariantList list;
    for (const MyStyleFolder::Sample& s : store_.samples())
        list.append(QVariantMap{{QStringLiteral("id"), s.id}, {QStringLiteral("name"), s.name}});
    return list;
}

QString MyStylePageModel::advice() const { return MyStyleCount::advice(qint64(store_.samples().size())); }

QString MyStylePageModel::hint() const {
    // The 5 in the text is written out, so it has to change together with enoughSamples.
    return store_.samples().size() < enoughSamples ? QStringLiteral("Add at least 5 to start.")
                                                   : QStringLiteral("You can start the read.");
}

bool MyStylePageModel::hasCard() const { return store_.hasCard(); }

QVariantList MyStylePageModel::rows() const {
    const auto& card = store_.card();
    if (!card) return {};
    const auto row = [](const char* id, const char* title, const QString& value) {
        return QVariantMap{{QStringLiteral("row"), QString::fromLatin1(id)},
                           {QStringLiteral("title"), QString::fromUtf8(title)},
                           {QStringLiteral("value"), value}};
    };
    // The ids are the row names that MyStyleCorrect::patch tests, except "captions", which it does
    // not know: chooseCaptions and chooseBand send those choices. The music row joins two of the
    // card's texts.
    return {row("pace", "Pace", card->pace),       row("captions", "Captions", card->captions),
            row("color", "Color", card->color),    row("type", "Type", card->type),
            row("layout", "Layout", card->layout), row("music", "Music", card->music + QLatin1Char(' ') + card->sound),
            row("voice", "How you talk", card->voice)};
}

QString MyStylePageModel::captionBand() const { return store_.card() ? store_.card()->captionBand : QString(); }

QString MyStylePageModel::setAside() const {
    const auto& card = store_.card();
    // With nothing set aside the whole text is empty, so the label never stands alone.
    return card && !card->setAside.isEmpty() ? QStringLiteral("Set aside: ") + card->setAside.join(QStringLiteral(", "))
                                             : QString();
}

QString MyStylePageModel::unknown() const {
    const auto& card = store_.card();
    return card ? card->unknown.join(QLatin1Char(' ')) : QString();
}

QVariant MyStylePageModel::captionLook() const {
    const auto& card = store_.card();
    // No card and a card without a look both give an invalid QVariant, which is the null that
    // chooseCaptions takes as captions off.
    return card && card->captionLook ? QVariant(*card->captionLook) : QVariant();
}

QString MyStylePageModel::processText() const { return MyStyleStore::processText(); }

void MyStylePageModel::reload() { store_.reload(); }

void MyStylePageModel::addFiles(const QList<QUrl>& files) {
    QStringList videos;
    for (const QUrl& url : files)
        if (url.isLocalFile() && MyStyleFolder::isVideo(url.toLocalFile())) videos << url.toLocalFile();
    store_.add(videos);
}

void MyStylePageModel::remove(const QString& id) { store_.remove(id); }
void MyStylePageModel::forget() { store_.forget(); }

void MyStylePageModel::chooseBand(const QString& band) {
    store_.sendCorrection({{QStringLiteral("captionBand"), band}});
}

void MyStylePageModel::chooseCaptions(const QVariant& id) {
    // Without an id only the switch is sent and no look is named. With one, captionsOff goes out
    // as false beside it, so the patch itself says that captions are on.
    if (id.isNull() || id.toString().isEmpty())
        store_.sendCorrection({{QStringLiteral("captionsOff"), true}});
    else
        store_.sendCorrection({{QStringLiteral("captions"), id.toString()}, {QStringLiteral("captionsOff"), false}});
}

QVariantMap MyStylePageModel::correctionValues() const { return MyStyleCorrect::prefill(store_.card()); }

void MyStylePageModel::saveCorrection(const QString& row, const QVariantMap& values) {
    // For "type" or an unknown row the patch is an empty object, and it is still handed to the
    // store.
    store_.sendCorrection(MyStyleCorrect::patch(row, values));
}

QString MyStylePageModel::correctionTitle(const QString& row) const { return MyStyleCorrect::title(row); }

void MyStylePageModel::copyProcess() {
    // The clipboard is null when no QGuiApplication exists.
    if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setText(processText());
    // Nothing here sets the flag back, so the signal comes with the first copy only; later calls
    // just write the clipboard again.
    if (!copied_) {
        copied_ = true;
        emit copiedChanged();
    }
}

}  // namespace kestrune
