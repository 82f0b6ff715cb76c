/*
 * Keeps the starred sounds in memory and in the settings in step, and passes the user's own
 * changes on to the server. A toggle changes the list, saves it, tries to send it and notes
 * whether it still has to go. A list from the server is filtered and saved but not sent back. Both
 * paths go through setStarred, which signals only a real change.
 */
#include "Kestrune/link/SoundFavorites.h"

#include "Kestrune/storage/UserDefaults.h"
#include "KestruneCore/render/SoundLibrary.h"

#include <QJsonArray>

namespace kestrune {

namespace {
const QString listKey = QStringLiteral("favoriteSounds");
const QString unsentKey = QStringLiteral("favoriteSoundsUnsent");
}  // namespace

SoundFavorites::SoundFavorites(UserDefaults* defaults, QObject* parent) : QObject(parent), defaults_(defaults) {
    starred_ = stored(this->defaults());
}

SoundFavorites& SoundFavorites::shared() {
    // Not deleted, so it stays usable while other statics are destroyed at exit.
    static SoundFavorites* favorites = new SoundFavorites;
    return *favorites;
}

UserDefaults& SoundFavorites::defaults() const {
    return defaults_ ? *defaults_ : UserDefaults::shared();
}

QStringList SoundFavorites::stored(const UserDefaults& defaults) {
    const QVariant value = defaults.value(listKey);
    // The settings file keeps a list of one as its one text.
    if (value.typeId() == QMetaType::QString) return {value.toString()};
    if (value.typeId() == QMetaType::QStringList) return value.toStringList();
    if (value.typeId() == QMetaType::QVariantList) {
        QStringList names;
        for (const QVariant& item : value.toList()) {
            // One element that isn't text empties the whole result, not just its own place.
            if (item.typeId() != QMetaType::QString) return {};
            names.append(item.toString());
        }
        return names;
    }
    return {};
}

QJsonObject SoundFavorites::message(const QStringList& names) {
    return QJsonObject{{"type", "favoriteSounds"}, {"sounds", QJsonArray::fromStringList(names)}};
}

void SoundFavorites::setStarred(QStringList names) {
    if (names == starred_) return;
    starred_ = std::move(names);
    emit starredChanged();
}

void SoundFavorites::toggle(const QString& name) {
    QStringList names = starred_;
    if (const qsizetype at = names.indexOf(name); at >= 0)
        names.removeAt(at);
    else
        names.append(name);
    setStarred(names);
    UserDefaults& settings = defaults();
    settings.setValue(listKey, starred_);
    // Sent only on an open link: one that is still connecting sends the waiting list once it is open.
    const bool sent = send_ && send_(message(starred_));
    // True when no sender is set or the send was refused. A later toggle that does get sent clears
    // it, which is enough because each message carries the whole list.
    settings.setValue(unsentKey, !sent);
    settings.sync();
}

void SoundFavorites::replaceStarred(const QStringList& names) {
    QStringList kept;
    for (const QString& name : names)
        if (SoundLibrary::contains(name.toStdString())) kept.append(name);
    setStarred(kept);
    defaults().setValue(listKey, starred_);
    defaults().sync();
}

}  // namespace kestrune
