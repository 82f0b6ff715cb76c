#pragma once

#include "Kestrune/export/RenderVersion.h"
#include "Kestrune/link/HistoryStep.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>
#include <vector>

namespace kestrune {

/// The texts and numbers of the rendered tab's rows: pure functions over the render queue's versions and
/// the server's history of the project.
namespace VersionRows {

/// The number of each row, newest first: the version's own number, else the count of versions less the
/// row's position; a fallback that another row already shows moves down to the next free number (then
/// above the largest), so that no two rows share a number.
std::vector<long long> numbers(const std::vector<RenderVersion>& versions);

/// "Version 3", or "Version 3 · Shorter cut" with a label.
QString title(long long number, const std::optional<QString>& label);
/// The quality badge: "720p" for draft, "1440p", "4K"; empty for standard, anything else or none.
QString badge(const std::optional<QString>& quality);
/// "History · 1 step", "History · 4 steps".
QString historyText(qsizetype steps);
/// "5 minutes ago", "yesterday", "3 days ago" from `created` to `now`.
QString age(const QDateTime& created, const QDateTime& now);

/// The steps that went into the version numbered `number`, render steps left out, in history order.
QList<HistoryStep> stepsOf(const QList<HistoryStep>& history, long long number);
/// The steps that went into no version yet, of every tool.
QList<HistoryStep> unversioned(const QList<HistoryStep>& history);

}  // namespace VersionRows

}  // namespace kestrune
