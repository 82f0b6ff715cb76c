#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace kestrune {

struct ImportedClip;

/// The one line of work that the project screen's status card shows: what is being done, its particulars,
/// and how far it has come when the work can tell.
struct WorkLine {
    QString title;
    QString detail;
    std::optional<double> progress;  // 0 to 1

    bool operator==(const WorkLine&) const = default;

    /// What the card reads of the project, its chat and the render queue.
    struct Input {
        QList<ImportedClip> clips;
        int importing = 0;
        bool working = false;                  // an AI turn runs
        std::optional<QString> status;         // the chat's own line
        std::optional<double> renderProgress;  // present while a render runs
    };

    /// The first rule that applies: adding clips, preparing them (weighted over the analysis stages),
    /// starting, getting ready while the AI waits, the AI editing, rendering; none when nothing runs.
    static std::optional<WorkLine> of(const Input& input);

    /// The label of an analysis stage key ("transcript" gives "Transcribing what's said"); "Working" for a
    /// key it does not know.
    static QString stageLabel(const QString& stage);
    /// The fraction cut toward zero to a whole percent, with "%" (0.426 gives "42%").
    static QString percentText(double progress);
};

/// The word that names this computer in the app's lines ("on this computer").
QString deviceWord();

/// A length as minutes and two-digit seconds, rounded to the nearest second, halves away from zero (65.4
/// gives "1:05"; 59.5 gives "1:00"). A length that is not finite or below zero reads "0:00".
QString minutesSecondsText(double seconds);

}  // namespace kestrune
