/*
 * Works out what the version rows display: their numbers, titles, badges and ages, and which
 * history steps belong under them. The functions share no state and depend only on their
 * arguments, the current time included, except that age() also uses the local time zone. A step
 * carrying a version is picked by stepsOf() for that number, and one without by unversioned().
 */
#include "Kestrune/project/VersionRows.h"

#include <QSet>
#include <algorithm>

namespace kestrune::VersionRows {

std::vector<long long> numbers(const std::vector<RenderVersion>& versions) {
    QSet<long long> used;
    // Own numbers are collected from the whole list first, so that a fallback for a newer row
    // can't take a number an older row brings along.
    for (const RenderVersion& v : versions)
        if (v.number) used.insert(*v.number);
    std::vector<long long> out;
    const auto n = static_cast<long long>(versions.size());
    for (long long i = 0; i < n; ++i) {
        const RenderVersion& v = versions[std::size_t(i)];
        if (v.number) {
            out.push_back(*v.number);
            continue;
        }
        // With rows [none, 3, none] the first starts at 3, finds it used and takes 2; the last
        // gets 1.
        long long candidate = n - i;
        while (candidate > 0 && used.contains(candidate)) --candidate;
        // Reaching 0 means at least one number was in use, so the set isn't empty here. For [1,
        // none] the second row tries 1, runs out and gets 2.
        if (candidate <= 0) candidate = *std::max_element(used.cbegin(), used.cend()) + 1;
        used.insert(candidate);
        out.push_back(candidate);
    }
    return out;
}

QString title(long long number, const std::optional<QString>& label) {
    QString text = QStringLiteral("Version %1").arg(number);
    if (label && !label->isEmpty()) text += QStringLiteral(" \u00B7 ") + *label;
    return text;
}

QString badge(const std::optional<QString>& quality) {
    if (!quality) return {};
    if (*quality == QLatin1String("draft")) return QStringLiteral("720p");
    if (*quality == QLatin1String("1440")) return QStringLiteral("1440p");
    if (*quality == QLatin1String("4k")) return QStringLiteral("4K");
    return {};
}

QString historyText(qsizetype steps) {
    return QStringLiteral("History \u00B7 %1 step%2").arg(steps).arg(steps == 1 ? "" : "s");
}

QString age(const QDateTime& created, const QDateTime& now) {
    // A creation time ahead of `now` counts as zero seconds and reads "now".
    const qint64 seconds = std::max<qint64>(0, created.secsTo(now));
    const auto plural = [](qint64 n, const char* unit) {
        return QStringLiteral("%1 %2%3 ago").arg(n).arg(QLatin1String(unit)).arg(n == 1 ? "" : "s");
    };
    if (seconds < 10) return QStringLiteral("now");
    if (seconds < 60) return plural(seconds, "second");
    if (seconds < 3600) return plural(seconds / 60, "minute");
    // From an hour on, local calendar days decide: 23:00 to 01:00 is "yesterday" though only two
    // hours passed, while 23:50 to 00:10 was already answered as "20 minutes ago".
    const qint64 days = created.toLocalTime().date().daysTo(now.toLocalTime().date());
    if (days == 0) return plural(seconds / 3600, "hour");
    if (days == 1) return QStringLiteral("yesterday");
    if (days < 7) return plural(days, "day");
    // Whole units, rounded down: 30 days give "4 weeks ago", 31 give "1 month ago".
    if (days < 31) return plural(days / 7, "week");
    if (days < 365) return plural(days / 30, "month");
    return plural(days / 365, "year");
}

QList<HistoryStep> stepsOf(const QList<HistoryStep>& history, long long number) {
    QList<HistoryStep> out;
    for (const HistoryStep& step : history)
        if (step.version && *step.version == number && step.tool != QLatin1String("render")) out.append(step);
    return out;
}

// Render steps are kept here, unlike in stepsOf(), so a render step shows only as long as it has
// no version.
QList<HistoryStep> unversioned(const QList<HistoryStep>& history) {
    QList<HistoryStep> out;
    for (const HistoryStep& step : history)
        if (!step.version) out.append(step);
    return out;
}

}  // namespace kestrune::VersionRows
