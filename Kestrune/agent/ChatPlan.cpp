// The beat plan's edits and its approval from the chat's plan card.

#include "Kestrune/agent/AIConsent.h"
#include "Kestrune/agent/ChatSession.h"
#include "Kestrune/storage/ProjectStore.h"

#include <QDateTime>
#include <QJsonArray>

namespace kestrune {

namespace {

/// Applies the change to the first entry of the list with the id.
void changeFirst(QJsonObject& plan, const char* list, const QString& id,
                 const std::function<void(QJsonObject&)>& change) {
    // toArray and toObject hand out copies, so the changed entry is put back into the array and
    // the array back into the plan; without both steps the change would be lost. If no entry has
    // the id, the plan stays as it was.
    QJsonArray entries = plan.value(QLatin1String(list)).toArray();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        QJsonObject entry = entries[i].toObject();
        if (entry.value("id").toString() != id) continue;
        change(entry);
        entries[i] = entry;
        plan.insert(QLatin1String(list), entries);
        return;
    }
}

// An empty text removes the key instead of storing an empty string, so clearing a field and never
// having filled it look the same in the plan.
void setOptionalText(QJsonObject& entry, const char* key, const QString& text) {
    if (text.isEmpty()) {
        entry.remove(QLatin1String(key));
    } else {
        entry.insert(QLatin1String(key), text);
    }
}

QString now() {
    return ProjectStore::isoFormatter.string(QDateTime::currentDateTimeUtc());
}

}  // namespace

// Runs the change on a JSON copy of the plan, then rebuilds the plan from it, stores the settings
// and saves. Without a plan it does nothing and the change isn't called.
void ChatSession::editPlan(const std::function<void(QJsonObject&)>& change) {
    VideoSettings settings = store_.settings();
    if (!settings.beatPlan) return;
    QJsonObject plan = settings.beatPlan->jsonObject();
    change(plan);
    // An edit takes back the approval: approvePlan turns away a plan that is already approved, so
    // the changed plan has to be a draft again before it can be approved.
    if (plan.value("status").toString() == QLatin1String("approved")) {
        plan.insert("status", "draft");
        plan.remove("approvedBy");
    }
    plan.insert("updated", now());
    settings.beatPlan = VideoSettings::BeatPlan::fromJSON(plan);
    store_.setSettings(settings);
    store_.save();
}

void ChatSession::editRow(const QString& id, const QStringList& texts, const QString& note) {
    editPlan([&](QJsonObject& plan) {
        changeFirst(plan, "rows", id, [&](QJsonObject& row) {
            const char* keys[] = {"graphic", "captions", "sound"};
            QStringList trimmed;
            // value(i) gives an empty string past the end of the list, so a short list clears the
            // remaining fields.
            for (int i = 0; i < 3; ++i) trimmed.append(texts.value(i).trimmed());
            // The comparison has to run before the texts are written below, or nothing would
            // differ. A missing key reads as empty, so leaving an absent field blank doesn't mark
            // the row as edited.
            for (int i = 0; i < 3; ++i)
                if (trimmed[i] != row.value(QLatin1String(keys[i])).toString()) row.insert("edited", true);
            for (int i = 0; i < 3; ++i) setOptionalText(row, keys[i], trimmed[i]);
            setOptionalText(row, "note", note.trimmed());
        });
    });
}

void ChatSession::editDevice(const QString& id, const QStringList& texts, const QString& note) {
    editPlan([&](QJsonObject& plan) {
        changeFirst(plan, "throughout", id, [&](QJsonObject& item) {
            const QString what = texts.value(0).trimmed();
            // An empty text keeps the old wording here, whereas an empty field of a row is
            // removed.
            if (!what.isEmpty() && what != item.value("what").toString()) {
                item.insert("what", what);
                item.insert("edited", true);
            }
            setOptionalText(item, "note", note.trimmed());
        });
    });
}

void ChatSession::setRowOn(const QString& id, bool on) {
    editPlan([&](QJsonObject& plan) {
        changeFirst(plan, "rows", id, [on](QJsonObject& row) { row.insert("off", !on); });
    });
}

void ChatSession::setDeviceOn(const QString& id, bool on) {
    editPlan([&](QJsonObject& plan) {
        changeFirst(plan, "throughout", id, [on](QJsonObject& item) { item.insert("off", !on); });
    });
}

void ChatSession::approvePlan() {
    // Consent comes first, so that a plan is never marked approved for a message that was never sent.
    if (!services_.consent->granted()) {
        QPointer<ChatSession> self(this);
        services_.consent->ask([self] {
            if (self) self->approvePlan();
        });
        return;
    }
    VideoSettings settings = store_.settings();
    // sendMessage refuses while a reply is running, so that case is ruled out before the approval
    // is saved.
    if (working_ || !settings.beatPlan || settings.beatPlan->status() == QLatin1String("approved")) return;
    QJsonObject plan = settings.beatPlan->jsonObject();
    plan.insert("status", "approved");
    plan.insert("approvedBy", "You");
    plan.insert("updated", now());
    settings.beatPlan = VideoSettings::BeatPlan::fromJSON(plan);
    store_.setSettings(settings);
    store_.save();

    // Entries of both lists count as rows in the message: two rows and one throughout entry
    // switched off give "with 3 rows off".
    int off = 0;
    for (const char* list : {"rows", "throughout"})
        for (const QJsonValue& entry : plan.value(QLatin1String(list)).toArray())
            if (entry.toObject().value("off").toBool()) ++off;
    const QString message = off == 0 ? QStringLiteral("Approved the plan. Build it.")
                                     : QStringLiteral("Approved the plan with ") + QString::number(off) +
                                           (off == 1 ? QStringLiteral(" row") : QStringLiteral(" rows")) +
                                           QStringLiteral(" off. Build it.");
    sendMessage(message);
}

}  // namespace kestrune
