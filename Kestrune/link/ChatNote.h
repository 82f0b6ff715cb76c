#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

namespace kestrune {

/// One message of a project's kept conversation, as the server keeps it. Read-only on this computer.
struct ChatNote {
    long long id = 0;
    QDateTime at;
    bool fromYou = false;  // written by the user, not by an assistant
    QString app;           // the assistant app of the conversation, ready to show
    QString text;

    bool operator==(const ChatNote&) const = default;

    /// The note of a server object; none without a whole-number "n" or a text "text".
    static std::optional<ChatNote> parse(const QJsonObject& object,
                                         const QDateTime& now = QDateTime::currentDateTimeUtc());
    static QList<ChatNote> parseList(const QList<QJsonObject>& objects,
                                     const QDateTime& now = QDateTime::currentDateTimeUtc());
};

}  // namespace kestrune
