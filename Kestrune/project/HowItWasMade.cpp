/*
 * Merges one video's chat notes and history steps into a timeline sorted by time and turns it into
 * maps for the view. The static functions hold the rules for order, texts and ids and need no
 * bridge; the members feed them with what the bridge holds at that moment. Nothing is cached, so
 * entries(), notice() and targetIndex() each read the bridge again, and a view has to ask anew
 * after changed(). The ids tie it together: targetOf() builds the same "m" and "s" forms as
 * Entry::id(), which is how targetIndex() finds its row.
 */
#include "Kestrune/project/HowItWasMade.h"

#include "Kestrune/link/PhoneBridge.h"

#include <QLocale>
#include <QVariantMap>
#include <algorithm>

namespace kestrune {

QString HowItWasMade::Entry::id() const {
    if (const auto* note = std::get_if<ChatNote>(&item)) return QStringLiteral("m%1").arg(note->id);
    return QStringLiteral("s%1").arg(std::get<HistoryStep>(item).id);
}

QDateTime HowItWasMade::Entry::at() const {
    if (const auto* note = std::get_if<ChatNote>(&item)) return note->at;
    return std::get<HistoryStep>(item).at;
}

QList<HowItWasMade::Entry> HowItWasMade::timeline(const QList<ChatNote>& notes,
                                                  const QList<HistoryStep>& steps) {
    QList<Entry> out;
    out.reserve(notes.size() + steps.size());
    for (const ChatNote& note : notes) out.append(Entry{note});
    for (const HistoryStep& step : steps) out.append(Entry{step});
    // The notes were appended first, so a stable sort keeps a note ahead of a step with the same
    // time. A plain sort could swap them between two calls and make rows jump.
    std::stable_sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.at() < b.at(); });
    return out;
}

QString HowItWasMade::noticeText(bool hasNotes, bool keepChats) {
    if (hasNotes) return {};
    if (keepChats)
        return QStringLiteral(
            "No chats kept for this video yet. From now on, what you ask Claude, ChatGPT or Kestro about it "
            "shows here.");
    return QStringLiteral("Chats aren't kept (Account \u203A Keep chats with each video). The steps are below.");
}

QString HowItWasMade::targetOf(const HistoryStep& focus) {
    // A step with id 7 that came from chat note 12 gives "m12"; without a note it gives "s7". The
    // prefixes must match those in Entry::id().
    if (focus.chat) return QStringLiteral("m%1").arg(*focus.chat);
    return QStringLiteral("s%1").arg(focus.id);
}

QString HowItWasMade::noteHeader(const ChatNote& note) {
    const QDateTime local = note.at.toLocalTime();
    const QLocale locale;
    const QString when = locale.toString(local.date(), QStringLiteral("MMM d, yyyy")) + QStringLiteral(", ") +
                         local.time().toString(QStringLiteral("HH:mm"));
    const QString who = note.fromYou ? QStringLiteral("You to ") + note.app : note.app;
    return who + QStringLiteral(" \u00B7 ") + when;
}

HowItWasMade::HowItWasMade(PhoneBridge* bridge, QString project, HistoryStep focus, QObject* parent)
    : QObject(parent), bridge_(bridge), project_(std::move(project)), focus_(std::move(focus)) {
    // bridge_ is a QPointer: if the bridge is destroyed first it turns null, and the checks in the
    // readers below then give an empty timeline.
    if (bridge_) connect(bridge_, &PhoneBridge::historyChanged, this, &HowItWasMade::changed);
}

QList<HowItWasMade::Entry> HowItWasMade::timeline() const {
    if (!bridge_) return {};
    return timeline(bridge_->conversation().value(project_), bridge_->history().value(project_));
}

QVariantList HowItWasMade::entries() const {
    QVariantList out;
    for (const Entry& entry : timeline()) {
        if (const auto* note = std::get_if<ChatNote>(&entry.item)) {
            // A note is outlined when the focused step points to it. A step without a chat has an
            // empty optional, which equals no id, so no note is outlined then.
            out.append(QVariantMap{
                {"id", entry.id()},
                {"kind", QStringLiteral("note")},
                {"header", noteHeader(*note)},
                {"text", note->text},
                {"fromYou", note->fromYou},
                {"outlined", focus_.chat == note->id},
            });
            continue;
        }
        const auto& step = std::get<HistoryStep>(entry.item);
        out.append(QVariantMap{
            {"id", entry.id()},
            {"kind", QStringLiteral("step")},
            {"by", rawValue(step.by)},
            {"header", step.who + QStringLiteral(" \u00B7 ") +
                           step.at.toLocalTime().toString(QStringLiteral("HH:mm"))},
            {"text", step.text},
            {"why", step.why.value_or(QString())},
            {"checks", step.checks},
            {"focused", step.id == focus_.id},
        });
    }
    return out;
}

QString HowItWasMade::notice() const {
    const bool hasNotes = bridge_ && !bridge_->conversation().value(project_).isEmpty();
    // No link at all keeps the setting's default, on.
    return noticeText(hasNotes, bridge_ ? bridge_->keepChats() : true);
}

int HowItWasMade::targetIndex() const {
    const QString wanted = target();
    const QList<Entry> all = timeline();
    for (qsizetype i = 0; i < all.size(); ++i)
        if (all[i].id() == wanted) return int(i);
    // Also reached with no bridge, as the timeline is empty then; the caller must handle -1 before
    // using it as a row.
    return -1;
}

}  // namespace kestrune
