#pragma once

#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <functional>

namespace kestrune {

class UserDefaults;

/// The built-in sounds the user starred, oldest star first, kept in the settings (`favoriteSounds`) and
/// mirrored to the server as a "favoriteSounds" message with the whole list. A star given while the link
/// is not open waits (`favoriteSoundsUnsent`) and goes with the link's next greeting; while one waits, a
/// list from the server does not replace it. Main thread.
class SoundFavorites : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList starred READ starred NOTIFY starredChanged)

public:
    /// Sends one message to the server when the link is open; returns whether it did.
    using Sender = std::function<bool(const QJsonObject&)>;

    explicit SoundFavorites(UserDefaults* defaults = nullptr, QObject* parent = nullptr);

    /// The app's list, read from its settings on first use.
    static SoundFavorites& shared();

    const QStringList& starred() const { return starred_; }
    Q_INVOKABLE bool isStarred(const QString& name) const { return starred_.contains(name); }

    /// Stars a name that is not in the list (at the end), else unstars it; saves and sends the list.
    Q_INVOKABLE void toggle(const QString& name);
    /// Takes the server's list: only built-in sound names, in the server's order, a repeated name kept. Saved;
    /// nothing is sent back and a waiting local list is not touched by this.
    void replaceStarred(const QStringList& names);

    void setServerSender(Sender send) { send_ = std::move(send); }

    /// The server message for a list.
    static QJsonObject message(const QStringList& names);
    /// The list kept in the settings: none (or a value that is not text) reads as empty.
    static QStringList stored(const UserDefaults& defaults);

signals:
    void starredChanged();

private:
    void setStarred(QStringList names);
    UserDefaults& defaults() const;

    UserDefaults* defaults_;
    QStringList starred_;
    Sender send_;
};

}  // namespace kestrune
