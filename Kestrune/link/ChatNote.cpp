/*
 * Turns the server's JSON objects into chat notes, filling in defaults for optional fields and
 * dropping objects that lack a required one.
 */
#include "Kestrune/link/ChatNote.h"

#include "Kestrune/link/HistoryStep.h"

namespace kestrune {

std::optional<ChatNote> ChatNote::parse(const QJsonObject& object, const QDateTime& now) {
    const std::optional<long long> id = ServerFields::integer(object, "n");
    const std::optional<QString> text = ServerFields::text(object, "text");
    if (!id || !text) return std::nullopt;
    ChatNote note;
    note.id = *id;
    note.text = *text;
    note.at = ServerFields::date(object, "at").value_or(now);
    // A missing role compares unequal to the text, so such a note counts as the assistant's.
    note.fromYou = ServerFields::text(object, "role") == QStringLiteral("user");
    note.app = ServerFields::text(object, "app").value_or(QStringLiteral("AI"));
    note.app.replace(QStringLiteral("Kestrune"), QStringLiteral("Kestro"));
    return note;
}

// Notes without a date all get this one `now`.
QList<ChatNote> ChatNote::parseList(const QList<QJsonObject>& objects, const QDateTime& now) {
    QList<ChatNote> notes;
    for (const QJsonObject& object : objects)
        if (std::optional<ChatNote> note = parse(object, now)) notes.append(std::move(*note));
    return notes;
}

}  // namespace kestrune
