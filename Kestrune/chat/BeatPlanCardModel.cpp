/*
 * Presents the beat plan stored in the session's project settings as texts and maps for the card,
 * and passes the user's changes to the chat session. It holds no copy of the plan: the getters
 * that need it go through `plan`, which parses the stored JSON at each call, so they show what the
 * settings hold at that moment. Edits go the other way, from `editor` to the view, then through
 * `save` to the session, which is the one to change the plan.
 */
#include "Kestrune/chat/BeatPlanCardModel.h"

#include "Kestrune/agent/ChatSession.h"
#include "Kestrune/agent/VideoQuestions.h"
#include "Kestrune/storage/ProjectStore.h"

namespace kestrune {

namespace {

QString quoted(const QString& line) {
    return QStringLiteral("\u201C") + line + QStringLiteral("\u201D");
}

// A field's label for the editor sheet: the caption first, then the placeholder shown while the
// field is empty.
QVariantList pair(const char* caption, const char* placeholder) {
    return {QString::fromUtf8(caption), QString::fromUtf8(placeholder)};
}

}  // namespace

BeatPlanCardModel::BeatPlanCardModel(QObject* parent) : SessionCardModel(parent) {}

std::optional<BeatPlan> BeatPlanCardModel::plan() const {
    if (!session()) return std::nullopt;
    const std::optional<VideoSettings::BeatPlan>& stored = session()->store().settings().beatPlan;
    if (!stored) return std::nullopt;
    // Each call parses again and returns a separate value, so a method should take the plan once
    // and keep it while it reads. Changing the returned value does not touch the settings.
    return BeatPlan::fromJSON(stored->jsonObject());
}

bool BeatPlanCardModel::approved() const {
    const std::optional<BeatPlan> p = plan();
    return p && p->approved();
}

bool BeatPlanCardModel::working() const {
    return session() && session()->working();
}

QString BeatPlanCardModel::countsLine() const {
    const std::optional<BeatPlan> p = plan();
    if (!p) return {};
    QStringList parts;
    // The session needs no check of its own here, because `plan` gives a value only when there is
    // one.
    const QString summary = VideoQuestions::summary(session()->store().settings());
    if (!summary.isEmpty()) parts.append(summary);
    const auto beats = p->rows.size();
    parts.append(QString::number(beats) + (beats == 1 ? QStringLiteral(" beat") : QStringLiteral(" beats")));
    // Left out when every beat is on. Twelve beats with two off read "12 beats · 2 off" after the
    // summary; a single beat that is on reads "1 beat".
    if (p->offCount() >= 1) parts.append(QString::number(p->offCount()) + QStringLiteral(" off"));
    return parts.join(QStringLiteral(" \u00B7 "));
}

QString BeatPlanCardModel::approvedNote() const {
    const std::optional<BeatPlan> p = plan();
    // Approval itself is not tested: a missing plan, or one approved in another way, gets the
    // second text. The caller decides whether the footer shows.
    if (p && p->approvedBy == QStringLiteral("hands-off"))
        return QStringLiteral(
            "Hands-off: Kestro builds it without asking. Switch rows off or change them any time.");
    return QStringLiteral("Approved. Change anything and approve again.");
}

QVariantList BeatPlanCardModel::rows() const {
    QVariantList list;
    const std::optional<BeatPlan> p = plan();
    if (!p) return list;
    for (const BeatPlan::Row& row : p->rows)
        list.append(QVariantMap{
            {"id", row.id},
            {"time", BeatPlan::timeLabel(row.at)},
            {"line", quoted(row.line)},
            {"graphic", row.graphic.value_or(QStringLiteral("No graphic"))},
            {"graphicSet", row.graphic.has_value()},
            {"captions", row.captions.value_or(QString())},
            {"captionsSet", row.captions.has_value()},
            {"sound", row.sound.value_or(QStringLiteral("No sound"))},
            {"soundSet", row.sound.has_value()},
            {"note", row.note.value_or(QString())},
            {"off", row.isOff()},
        });
    return list;
}

QVariantList BeatPlanCardModel::devices() const {
    QVariantList list;
    const std::optional<BeatPlan> p = plan();
    if (!p) return list;
    for (const BeatPlan::Device& device : p->throughout)
        list.append(QVariantMap{{"id", device.id},
                                {"what", device.what},
                                {"note", device.note.value_or(QString())},
                                {"off", device.isOff()}});
    return list;
}

QVariantMap BeatPlanCardModel::editor(const QString& id) const {
    const std::optional<BeatPlan> p = plan();
    if (p) {
        // Rows are searched before the throughout items, so a row wins if both carry the id.
        // Labels and values share one order (graphic, captions, sound), and `save` hands the
        // values on by position, so the two lists must change together. A missing value is empty
        // here, not "No graphic", so the placeholder can show and that text is not saved as
        // content.
        for (const BeatPlan::Row& row : p->rows)
            if (row.id == id)
                return {
                    {"kind", "row"},
                    {"title", quoted(row.line)},
                    {"labels", QVariantList{pair("Graphic", "Nothing on screen"),
                                            pair("Captions", "Word captions"), pair("Sound", "No sound")}},
                    {"values", QStringList{row.graphic.value_or(QString()), row.captions.value_or(QString()),
                                           row.sound.value_or(QString())}},
                    {"note", row.note.value_or(QString())}};
        // A throughout item has a single field, so its value list holds just `what`.
        for (const BeatPlan::Device& device : p->throughout)
            if (device.id == id)
                return {{"kind", "device"},
                        {"title", QStringLiteral("Throughout the video")},
                        {"labels", QVariantList{pair("What", "A list tracker in the corner")}},
                        {"values", QStringList{device.what}},
                        {"note", device.note.value_or(QString())}};
    }
    // An unknown id still gets a map with the same keys, so the view can read each field without a
    // test; the empty kind marks that nothing was found.
    return {{"kind", ""}, {"title", ""}, {"labels", QVariantList{}}, {"values", QStringList{}}, {"note", ""}};
}

void BeatPlanCardModel::save(const QString& kind, const QString& id, const QStringList& values,
                             const QString& note) {
    if (!session()) return;
    // The kind is the one `editor` gave. Any other, the empty one included, saves nothing.
    if (kind == QLatin1String("row")) session()->editRow(id, values, note);
    if (kind == QLatin1String("device")) session()->editDevice(id, values, note);
}

void BeatPlanCardModel::setRowOn(const QString& id, bool on) {
    // While a turn is running the switch is ignored, not kept for later; the plan stays as it was.
    // The same holds for the two methods below.
    if (session() && !session()->working()) session()->setRowOn(id, on);
}

void BeatPlanCardModel::setDeviceOn(const QString& id, bool on) {
    if (session() && !session()->working()) session()->setDeviceOn(id, on);
}

void BeatPlanCardModel::approve() {
    if (session() && !session()->working()) session()->approvePlan();
}

}  // namespace kestrune
