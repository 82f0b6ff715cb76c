/*
 * Keeps the sample list and the style card in step with the disk and the server, and signals their
 * changes. After construction the samples change only through reload, which add and remove both
 * end with, and the card only through setCard. Server messages enter by apply; requests leave
 * through send_, and a correction leaves the card as it is until a later apply.
 */
#include "Kestrune/mystyle/MyStyleStore.h"

#include "Kestrune/mystyle/MyStyleCount.h"
#include "KestruneCore/platform/DataFolder.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace kestrune {

MyStyleStore& MyStyleStore::shared() {
    static MyStyleStore* store = new MyStyleStore(MyStyleFolder(), MyStyleCache());  // never released
    return *store;
}

MyStyleStore::MyStyleStore(MyStyleFolder folder, MyStyleCache cache, QObject* parent)
    : QObject(parent), folder_(std::move(folder)), cache_(std::move(cache)) {
    samples_ = folder_.samples();
    if (const std::optional<QByteArray> saved = cache_.read()) card_ = MyStyleCard::fromProfile(*saved);
}

QStringList MyStyleStore::sampleIds() const {
    QStringList ids;
    for (const MyStyleFolder::Sample& sample : samples_) ids.append(sample.id);
    return ids;
}

void MyStyleStore::reload() {
    std::vector<MyStyleFolder::Sample> listed = folder_.samples();
    // An unchanged listing raises no signal, so views of the samples are not rebuilt for nothing.
    if (listed == samples_) return;
    samples_ = std::move(listed);
    emit samplesChanged();
}

void MyStyleStore::add(const QStringList& files) {
    for (const QString& file : files) {
        if (!MyStyleFolder::isVideo(file)) continue;
        // The try sits inside the loop so that one failing file doesn't keep the later ones out.
        try {
            folder_.add(file);
        } catch (const std::exception&) {
            // Left as the reload finds it.
        }
    }
    reload();
}

void MyStyleStore::remove(const QString& id) {
    try {
        folder_.remove(id);
    } catch (const std::exception&) {
    }
    reload();
}

void MyStyleStore::apply(const QJsonObject& profile) {
    // Kept as the server sent it, in the serialiser's own key order and spacing.
    const QByteArray bytes = QJsonDocument(profile).toJson(QJsonDocument::Compact);
    // Only an explicit false drops the style. A message without a boolean here is read as a
    // profile, and saved even when no card comes out of it.
    const QJsonValue has = profile.value(QLatin1String("hasProfile"));
    if (has.isBool() && !has.toBool()) {
        setCard(std::nullopt);
        cache_.clear();
        return;
    }
    setCard(MyStyleCard::fromProfile(bytes));
    try {
        cache_.save(bytes);
    } catch (const std::exception&) {
        // The new card stands for this run; the next start shows the profile saved before.
    }
}

void MyStyleStore::setCard(std::optional<MyStyleCard> card) {
    card_ = std::move(card);
    emit cardChanged();
}

void MyStyleStore::forget() {
    setCard(std::nullopt);
    cache_.clear();
    // The result is not looked at: card and file are dropped whether or not the message was taken.
    if (send_) send_(QJsonObject{{QStringLiteral("type"), QStringLiteral("myStyleForget")}});
}

void MyStyleStore::sendCorrection(const QJsonObject& patch) {
    // Calling an empty std::function throws, and send_ is empty until setServerSender fills it.
    if (patch.isEmpty() || !send_) return;
    send_(QJsonObject{{QStringLiteral("type"), QStringLiteral("myStyleCorrection")}, {QStringLiteral("patch"), patch}});
}

QString MyStyleStore::processText() {
    QFile file(QString::fromStdString(DataFolder::file("my-style-process.json").string()));
    const QFileInfo info(file.fileName());
    if (info.isFile() && info.size() <= (1 << 20) && file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        // One JSON string: wrapped in an array so that the reader takes a bare value.
        const QJsonDocument doc = QJsonDocument::fromJson("[" + bytes + "]");
        // A file holding "a","b" parses as two values and is refused; a single value that isn't a
        // string gives an empty text. Both end at the built-in paragraph.
        const QString text = doc.isArray() && doc.array().size() == 1 ? doc.array().first().toString() : QString();
        if (!text.isEmpty()) return text;
    }
    return QStringLiteral("Open your Claude session with the Kestro connector and ask it to read your style. ") +
           MyStyleCount::advice();
}

}  // namespace kestrune
