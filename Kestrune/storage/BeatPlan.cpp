/*
 * Converts a beat plan between JSON and its structs, and derives a few values for display. Reading
 * is strict about types: `fromJSON` wraps each object in a `Reader`, whose `ok` flag turns false
 * at the first wrong type and never recovers, and a failed flag discards the whole plan. Absent
 * and null keys both become empty optionals, which `jsonObject` leaves out again, so a null
 * doesn't survive a round trip. Keys not read here are dropped as well.
 */
#include "Kestrune/storage/BeatPlan.h"

#include "Kestrune/storage/ProjectStore.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <cmath>

namespace kestrune {

namespace {

/// Reads of one object's keys; the first wrong type marks the whole read failed.
struct Reader {
    // Held by reference: the JSON object must outlive its reader, as the loop entries in
    // `fromJSON` do.
    const QJsonObject& object;
    bool ok = true;

    bool absent(const char* key) const {
        const QJsonValue v = object.value(QLatin1String(key));
        return v.isUndefined() || v.isNull();
    }
    // An empty result has two meanings, told apart by `ok`: the key was absent (still true) or
    // held another type (false).
    std::optional<QString> text(const char* key) {
        if (absent(key)) return std::nullopt;
        const QJsonValue v = object.value(QLatin1String(key));
        if (!v.isString()) {
            ok = false;
            return std::nullopt;
        }
        return v.toString();
    }
    std::optional<bool> flag(const char* key) {
        if (absent(key)) return std::nullopt;
        const QJsonValue v = object.value(QLatin1String(key));
        if (!v.isBool()) {
            ok = false;
            return std::nullopt;
        }
        return v.toBool();
    }
    std::optional<double> number(const char* key) {
        if (absent(key)) return std::nullopt;
        const QJsonValue v = object.value(QLatin1String(key));
        if (!v.isDouble()) {
            ok = false;
            return std::nullopt;
        }
        return v.toDouble();
    }
    QString requiredText(const char* key) {
        std::optional<QString> v = text(key);
        // Turns absence into a failure too. An empty string is still accepted.
        if (!v) ok = false;
        return v.value_or(QString());
    }
    /// The array under the key as objects; empty when absent.
    QList<QJsonObject> objects(const char* key) {
        QList<QJsonObject> out;
        if (absent(key)) return out;
        const QJsonValue v = object.value(QLatin1String(key));
        if (!v.isArray()) {
            ok = false;
            return out;
        }
        for (const QJsonValue& entry : v.toArray()) {
            if (!entry.isObject()) {
                ok = false;
                // One entry that isn't an object discards those already gathered, so the caller's
                // loop runs zero times and `ok` carries the failure.
                return {};
            }
            out.append(entry.toObject());
        }
        return out;
    }
};

// Writes the key only for a set value: an `off` of false is written, an unset `off` is not.
template <typename T>
void put(QJsonObject& o, const char* key, const std::optional<T>& value) {
    if (value) o.insert(QLatin1String(key), *value);
}

}  // namespace

int BeatPlan::offCount() const {
    int n = 0;
    for (const Row& row : rows) n += row.isOff() ? 1 : 0;
    for (const Device& device : throughout) n += device.isOff() ? 1 : 0;
    return n;
}

std::optional<QDateTime> BeatPlan::updatedDate() const {
    // Internet date-time with fractional seconds only: a time without them is not a plan time.
    static const QRegularExpression form(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d+(Z|[+-]\\d{2}:\\d{2})$"));
    // The pattern checks the shape alone: "10:00:00.5Z" at the end passes and "10:00:00Z" doesn't.
    // The digits' values are left to the formatter.
    if (!updated || !form.match(*updated).hasMatch()) return std::nullopt;
    return ProjectStore::isoFormatter.date(*updated);
}

std::optional<BeatPlan> BeatPlan::fromJSON(const QJsonObject& object) {
    Reader r{object};
    BeatPlan plan;
    for (const QJsonObject& entry : r.objects("rows")) {
        Reader e{entry};
        Row row;
        row.id = e.requiredText("id");
        const std::optional<double> at = e.number("at");
        // `number` doesn't mark an absent key as failed, so a missing time is refused here, before
        // the optional is dereferenced.
        if (!at) return std::nullopt;
        row.at = *at;
        row.line = e.requiredText("line");
        row.graphic = e.text("graphic");
        row.captions = e.text("captions");
        row.sound = e.text("sound");
        row.vulnerable = e.flag("vulnerable");
        row.off = e.flag("off");
        row.note = e.text("note");
        row.edited = e.flag("edited");
        // Checked once all keys of the row are read; a single bad row rejects the plan, so no
        // caller sees one with rows silently missing.
        if (!e.ok) return std::nullopt;
        plan.rows.append(row);
    }
    for (const QJsonObject& entry : r.objects("throughout")) {
        Reader e{entry};
        Device device;
        device.id = e.requiredText("id");
        device.what = e.requiredText("what");
        device.off = e.flag("off");
        device.note = e.text("note");
        device.edited = e.flag("edited");
        if (!e.ok) return std::nullopt;
        plan.throughout.append(device);
    }
    // A missing status becomes "draft", and `jsonObject` then writes that word out. A status of
    // the wrong type also gets it here, but fails at the check below.
    plan.status = r.text("status").value_or(QStringLiteral("draft"));
    plan.by = r.text("by");
    plan.approvedBy = r.text("approvedBy");
    plan.updated = r.text("updated");
    // This also catches a `rows` or `throughout` that isn't an array of objects: its loop was
    // skipped, leaving only the flag.
    if (!r.ok) return std::nullopt;
    return plan;
}

std::optional<BeatPlan> BeatPlan::fromJSONObject(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    return fromJSON(value.toObject());
}

QJsonObject BeatPlan::jsonObject() const {
    QJsonObject o;
    QJsonArray rowArray;
    for (const Row& row : rows) {
        QJsonObject r{{"id", row.id}, {"at", row.at}, {"line", row.line}};
        put(r, "graphic", row.graphic);
        put(r, "captions", row.captions);
        put(r, "sound", row.sound);
        put(r, "vulnerable", row.vulnerable);
        put(r, "off", row.off);
        put(r, "note", row.note);
        put(r, "edited", row.edited);
        rowArray.append(r);
    }
    QJsonArray deviceArray;
    for (const Device& device : throughout) {
        QJsonObject d{{"id", device.id}, {"what", device.what}};
        put(d, "off", device.off);
        put(d, "note", device.note);
        put(d, "edited", device.edited);
        deviceArray.append(d);
    }
    // Both arrays are written even when empty, unlike the optional keys.
    o.insert("rows", rowArray);
    o.insert("throughout", deviceArray);
    o.insert("status", status);
    put(o, "by", by);
    put(o, "approvedBy", approvedBy);
    put(o, "updated", updated);
    return o;
}

QString BeatPlan::timeLabel(double seconds) {
    // A beat time from the server can be any number: what cannot be counted shows as the start.
    if (!std::isfinite(seconds)) return QStringLiteral("0:00");
    const double rounded = std::round(seconds);
    // Negative times show as the start too, and the upper bound keeps the cast to an integer
    // within range.
    if (rounded <= 0 || rounded > 1e12) return QStringLiteral("0:00");
    const auto total = static_cast<long long>(rounded);
    // Minutes aren't split into hours and seconds are padded to two digits: 125.4 rounds to 125
    // and gives "2:05", 59.6 gives "1:00", 3725 gives "62:05".
    return QString::number(total / 60) + QLatin1Char(':') +
           QStringLiteral("%1").arg(total % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace kestrune
