#pragma once

#include "Kestrune/storage/VideoSettings.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace kestrune {

/// The three quick questions of a new video (what kind, how long, how finished) with their choices, and
/// the pure functions that read, write, word and sum up the answers stored in the video's settings
/// (`kind`, `targetSeconds`, `finish`). A question is answered when its field is present.
namespace VideoQuestions {

struct Choice {
    QString id;     ///< what is stored
    QString label;  ///< what is shown
};

struct Question {
    QString id;
    QString title;
    QList<Choice> choices;
};

/// The questions in their fixed order: "kind", "length", "finish".
const QList<Question>& all();
/// The question of that id; none for any other.
const Question* question(const QString& id);

std::optional<QString> kindLabel(const std::optional<QString>& kind);
std::optional<QString> finishLabel(const std::optional<QString>& finish);
/// A length choice's label, else "N s" below two minutes, else minutes with one decimal ("2.3 min").
std::optional<QString> lengthLabel(const std::optional<qint64>& targetSeconds);

/// The stored answer of a question as text (the length in decimal digits); none when unanswered.
std::optional<QString> answer(const QString& questionID, const VideoSettings& settings);
/// The ids of the questions without an answer, in the fixed order.
QStringList unanswered(const VideoSettings& settings);
/// Stores an answer. A length that is not a base-10 whole number clears the stored length. Other ids
/// change nothing.
void apply(const QString& questionID, const QString& answer, VideoSettings& settings);
/// The kind, length and finish labels that are present, joined with " · ".
QString summary(const VideoSettings& settings);
/// The line under the finish answer.
QString finishHint(const std::optional<QString>& finish);

}  // namespace VideoQuestions

}  // namespace kestrune
