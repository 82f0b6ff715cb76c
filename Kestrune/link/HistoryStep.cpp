/*
 * Turns the server's JSON objects into HistoryStep values. The readers in ServerFields give
 * nothing for a key that is missing or of the wrong type, and the parse functions above them
 * decide what that means: the whole object is rejected, a default stands in, or the field stays
 * empty. A list goes through HistoryStep::parse one object at a time, and that hands each cut to
 * SourceRange::parse. No state is kept between calls.
 */
#include "Kestrune/link/HistoryStep.h"

#include <QJsonArray>
#include <QUrl>
#include <cmath>

namespace kestrune {

namespace ServerFields {

// A missing key reads as an undefined value and fails the same test as a wrong type. An empty
// string counts as present.
std::optional<QString> text(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

std::optional<long long> integer(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    if (!value.isDouble()) return std::nullopt;
    // The tests run on the double because casting one that is not finite or out of range is
    // undefined behaviour. 12.0 gives 12, while 12.5 differs from its floor and gives none.
    const double number = value.toDouble();
    // 2^63 itself does not fit.
    if (!std::isfinite(number) || number != std::floor(number) || number < -9.2233720368547758e18 ||
        number >= 9.2233720368547758e18)
        return std::nullopt;
    return static_cast<long long>(number);
}

std::optional<double> number(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    if (!value.isDouble()) return std::nullopt;
    return value.toDouble();
}

// All or nothing: one entry of another type rejects the whole array, while an empty array gives an
// empty list, not none.
std::optional<QList<QJsonObject>> objects(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    if (!value.isArray()) return std::nullopt;
    QList<QJsonObject> list;
    for (const QJsonValue& entry : value.toArray()) {
        if (!entry.isObject()) return std::nullopt;
        list.append(entry.toObject());
    }
    return list;
}

std::optional<QStringList> texts(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    if (!value.isArray()) return std::nullopt;
    QStringList list;
    for (const QJsonValue& entry : value.toArray()) {
        if (!entry.isString()) return std::nullopt;
        list.append(entry.toString());
    }
    return list;
}

std::optional<QDateTime> date(const QJsonObject& object, const QString& key) {
    const std::optional<QString> given = text(object, key);
    if (!given || !given->contains(u'T')) return std::nullopt;
    const QDateTime parsed = QDateTime::fromString(*given, Qt::ISODateWithMs);
    // An internet date-time names its zone; a time without one would be read as local time.
    if (!parsed.isValid() || parsed.timeSpec() == Qt::LocalTime) return std::nullopt;
    // Stored as UTC whatever offset was given: 10:00+02:00 becomes 08:00.
    return parsed.toUTC();
}

}  // namespace ServerFields

namespace {

QString withProductName(QString text) {
    return text.replace(QStringLiteral("Kestrune"), QStringLiteral("Kestro"));
}

}  // namespace

std::optional<SourceRange> SourceRange::parse(const QJsonObject& object) {
    const std::optional<QString> clip = ServerFields::text(object, "clip");
    const std::optional<double> a = ServerFields::number(object, "a");
    const std::optional<double> b = ServerFields::number(object, "b");
    if (!clip || !a || !b) return std::nullopt;
    return SourceRange{*clip, *a, *b};
}

// The last return is reached only by a value outside the enumerators, such as one made by a cast.
QString rawValue(HistoryStep::By by) {
    switch (by) {
        case HistoryStep::By::ai:
            return QStringLiteral("ai");
        case HistoryStep::By::you:
            return QStringLiteral("you");
        case HistoryStep::By::app:
            return QStringLiteral("app");
    }
    return QStringLiteral("app");
}

std::optional<HistoryStep> HistoryStep::parse(const QJsonObject& object, const QDateTime& now) {
    if (object.isEmpty()) return std::nullopt;
    const std::optional<long long> id = ServerFields::integer(object, "n");
    const std::optional<QString> text = ServerFields::text(object, "text");
    if (!id || !text) return std::nullopt;

    HistoryStep step;
    step.id = *id;
    step.text = *text;
    // Only "n" and "text" can reject a step; from here on, a field that can't be read falls back
    // or stays empty.
    step.at = ServerFields::date(object, "at").value_or(now);
    // The fallback passes through the same replacement, so a step without "who" shows as "Kestro".
    step.who = withProductName(ServerFields::text(object, "who").value_or(QStringLiteral("Kestrune")));
    const QString by = ServerFields::text(object, "by").value_or(QString());
    // The match is case-sensitive, and a missing or unknown value counts as the app.
    step.by = by == u"ai" ? By::ai : by == u"you" ? By::you : By::app;
    step.tool = ServerFields::text(object, "tool").value_or(QString());
    // An empty reason is treated as a missing one, so a `why` that is set has text in it.
    if (std::optional<QString> why = ServerFields::text(object, "why"); why && !why->isEmpty())
        step.why = why;
    // These three stay optional, which keeps a missing number apart from 0.
    step.version = ServerFields::integer(object, "version");
    step.chat = ServerFields::integer(object, "chat");
    step.edit = ServerFields::integer(object, "edit");

    const QJsonValue details = object.value("details");
    if (details.isObject()) {
        const QJsonObject d = details.toObject();
        if (const std::optional<QString> address = ServerFields::text(d, "url")) {
            const QUrl url(*address, QUrl::StrictMode);
            // Only the host is kept, without port or path, and in its ASCII form. A relative
            // address has no host and leaves `source` unset.
            const QString host = url.host(QUrl::FullyEncoded);
            if (url.isValid() && !host.isEmpty()) step.source = QStringLiteral("from ") + host;
        }
        step.checks = ServerFields::texts(d, "checks").value_or(QStringList());
        // An entry that is no object drops all the cuts, but an object that makes no range is
        // skipped alone: of three objects with the second lacking "b", two cuts remain.
        for (const QJsonObject& cut : ServerFields::objects(d, "cuts").value_or(QList<QJsonObject>()))
            if (std::optional<SourceRange> range = SourceRange::parse(cut)) step.cuts.append(*range);
    }
    return step;
}

QList<HistoryStep> HistoryStep::parseList(const QList<QJsonObject>& objects, const QDateTime& now) {
    QList<HistoryStep> steps;
    // Objects that make no step are skipped, so positions in the result may not match those in the
    // input. All steps without a date share the same `now`.
    for (const QJsonObject& object : objects)
        if (std::optional<HistoryStep> step = parse(object, now)) steps.append(std::move(*step));
    return steps;
}

}  // namespace kestrune
